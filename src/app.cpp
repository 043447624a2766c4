#include "app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app_context.h"
#include "app_state.h"
#include "commands/dispatcher.h"
#include "daemon/manager.h"
#include "platform/files.h"
#include "platform/gtk/webview.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "settings/app_settings.h"
#include "settings/autostart.h"
#include "shell/windows.h"

namespace kc {

namespace {

using nlohmann::json;

int exit_status = 0;

[[noreturn]] void fatal(const std::string& message) {
    std::fprintf(stderr, "kestrow-companion: %s\n", message.c_str());
    std::fflush(stderr);
    _exit(1);
}

void request_exit(int status) {
    exit_status = status;
    platform::run_on_ui_thread([] { gtk_main_quit(); });
}

void open_on_desktop(const std::string& target) {
    // GIO launches handlers from the main context; hop there from any thread.
    platform::run_on_ui_thread([target] { platform::open_with_default_handler(target); });
}

std::string reply_json(const commands::CommandResult& r) {
    json reply = r ? json{{"ok", *r}} : json{{"err", r.error()}};
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Steps that must hold before the page can talk to the native side. Returns
// the state, or ends the process with a fatal message.
std::shared_ptr<AppState> setup(commands::Dispatcher& dispatcher, shell::Windows& windows) {
    auto data_dir = platform::user_data_dir();
    if (!data_dir) fatal("failed to get app data dir: " + data_dir.error());
    const std::filesystem::path app_dir = *data_dir / app_context::identifier;
    platform::create_dirs(app_dir);  // failures surface where something is written

    auto state = std::make_shared<AppState>();
    state->settings_path = app_dir / "settings.json";
    settings::AppSettings loaded = settings::load_settings(state->settings_path);
    state->daemon = std::make_shared<platform::AsyncMutex<daemon::DaemonManager>>(daemon::DaemonManager::create(app_dir));
    std::optional<settings::AutoLaunch> autolaunch = settings::AutoLaunch::for_current_exe();
    state->user_settings = std::make_shared<platform::AsyncMutex<settings::AppSettings>>(loaded);
    state->autostart = std::make_shared<platform::AsyncMutex<std::optional<settings::AutoLaunch>>>(std::move(autolaunch));
    dispatcher.set_state(state);

    // Seam: the start-up task (settings applied once at launch) is spawned here.
    // Seam: the tray icon and its menu are built here.

    windows.ensure_main(shell::Windows::Fallback::SetupSize);
    return state;
}

}  // namespace

int run() {
    gtk_init(nullptr, nullptr);

    // Leaked on purpose: nothing is torn down at exit, and a daemon we started
    // keeps running after we are gone.
    auto* runtime = new platform::Runtime();
    auto* dispatcher = new commands::Dispatcher(*runtime, commands::Host{open_on_desktop, request_exit});

    platform::BridgeHandler bridge = [dispatcher](std::string message, std::function<void(std::string)> respond) {
        dispatcher->handle_message(message, [respond = std::move(respond)](commands::CommandResult r) {
            respond(reply_json(r));
        });
    };
    auto* windows = new shell::Windows(bridge, open_on_desktop, [] { request_exit(0); });
    windows->create_main_from_manifest();

    setup(*dispatcher, *windows);
    windows->load_main();

    gtk_main();
    std::fflush(nullptr);
    _exit(exit_status);
}

}  // namespace kc
