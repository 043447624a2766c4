/*
 * Builds the tray icon's menu and routes each click by entry id: "show" creates the main window
 * when it is gone and brings it forward, "start" and "stop" hand the daemon commands to the
 * runtime as tasks, and "quit" calls the exit callback. The handler holds the runtime and the
 * windows by reference, so both must outlive the tray; the state pointer and the exit callback are
 * held by copy.
 */
#include "shell/tray_menu.h"

#include "app_context.h"
#include "commands/operations.h"
#include "platform/gtk/tray.h"

namespace kc::shell {

std::expected<void, std::string> build_tray_menu(platform::Runtime& runtime, std::shared_ptr<AppState> state,
                                                 Windows& windows, std::function<void(int)> exit) {
    platform::TrayOptions options;
    options.id = app_context::package_name;
    options.title = app_context::product_name;
    options.icon_resource = app_context::window_icon_resource;
    options.entries = {
        {"show", std::string("Show ") + app_context::product_name},
        {"start", "Start Daemon"},
        {"stop", "Stop Daemon"},
        {"", ""},
        {"quit", "Quit"},
    };
    return platform::build_tray(options, [&runtime, state, &windows, exit](const std::string& id) {
        if (id == "show") {
            // ShellDefaults keeps the size that base_options leaves unset instead of the fixed
            // setup size.
            windows.ensure_main(Windows::Fallback::ShellDefaults);
            windows.present_main();
        } else if (id == "start") {
            // With a null state, start and stop do nothing, while show and quit still work.
            if (!state) return;
            // The result is not shown: the page's next status report tells.
            runtime.spawn(commands::start_daemon(*state));
        } else if (id == "stop") {
            if (!state) return;
            runtime.spawn(commands::stop_daemon(*state));
        } else if (id == "quit") {
            exit(0);  // the daemon keeps running
        }
    });
}

}  // namespace kc::shell
