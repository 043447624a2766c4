// The daemon and settings operations as the page, the tray and the start-up
// task use them, with the lock discipline of each: the settings lock is only
// ever held briefly and never together with the DaemonManager lock.
#pragma once

#include <filesystem>
#include <memory>

#include "app_state.h"
#include "commands/app_error.h"
#include "daemon/manager.h"
#include "platform/runtime.h"
#include "settings/app_settings.h"

namespace kc::commands {

// AppState for the application data directory, as the setup hook builds it:
// settings loaded (or defaults), workspace laid out, autostart handle prepared.
std::shared_ptr<AppState> make_app_state(const std::filesystem::path& app_dir,
                                         std::optional<settings::AutoLaunch> autostart,
                                         daemon::Endpoints endpoints = {});

// The extension flag as currently set, read under the settings lock.
platform::Task<bool> current_extension_flag(AppState& state);

platform::Task<Result<>> start_daemon(AppState& state);
platform::Task<void> stop_daemon(AppState& state);
platform::Task<Result<>> restart_daemon(AppState& state);
platform::Task<void> force_kill_existing_daemon(AppState& state);
platform::Task<Result<>> save_settings(AppState& state, settings::AppSettings next);

// Once per process, shortly after start: the login entry when asked for,
// and the daemon when automatic start is on. Failures are silent.
platform::Task<void> startup_task(std::shared_ptr<AppState> state);

}  // namespace kc::commands
