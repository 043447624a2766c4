#include "app.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "app_context.h"
#include "app_state.h"
#include "commands/dispatcher.h"
#include "commands/operations.h"
#include "platform/files.h"
#include "platform/gtk/webview.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "settings/autostart.h"
#include "shell/tray_menu.h"
#include "shell/windows.h"

namespace kc {

namespace {

using json = nlohmann::ordered_json;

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

    auto state = commands::make_app_state(app_dir, settings::AutoLaunch::for_current_exe());
    dispatcher.set_state(state);

    dispatcher.runtime().spawn(commands::startup_task(state));
    if (auto tray = shell::build_tray_menu(dispatcher.runtime(), state, windows, request_exit); !tray)
        fatal("failed to set up the tray icon: " + tray.error());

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
