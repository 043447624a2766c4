/*
 * Builds the shared state and implements the daemon and settings operations as coroutines over its
 * three async locks. Each operation takes only the locks it needs, in a set order. Settings are
 * read under their lock, which is released before the daemon lock is taken, except in
 * save_settings, which holds the autostart lock throughout.
 */
#include "commands/operations.h"

#include "daemon/lifecycle.h"
#include "settings/settings_file.h"

namespace kc::commands {

using platform::Task;
using namespace std::chrono_literals;

std::shared_ptr<AppState> make_app_state(const std::filesystem::path& app_dir,
                                         std::optional<settings::AutoLaunch> autostart, daemon::Endpoints endpoints) {
    auto state = std::make_shared<AppState>();
    state->settings_path = app_dir / "settings.json";
    // Settings are loaded from settings.json in the app directory before any lock is built.
    settings::AppSettings loaded = settings::load_settings(state->settings_path);
    state->daemon = std::make_shared<platform::AsyncMutex<daemon::DaemonManager>>(
        daemon::DaemonManager::create(app_dir, std::move(endpoints)));
    state->user_settings = std::make_shared<platform::AsyncMutex<settings::AppSettings>>(loaded);
    state->autostart =
        std::make_shared<platform::AsyncMutex<std::optional<settings::AutoLaunch>>>(std::move(autostart));
    return state;
}

Task<bool> current_extension_flag(AppState& state) {
    auto s = co_await state.user_settings->lock();
    co_return s->allow_kestrow_extension;
}

Task<Result<>> start_daemon(AppState& state) {
    // The flag is read and its lock released before the daemon lock is taken, so the two locks are
    // never held together.
    const bool allow = co_await current_extension_flag(state);
    auto dm = co_await state.daemon->lock();
    co_return co_await daemon::start(*dm, allow);
}

Task<void> stop_daemon(AppState& state) {
    auto dm = co_await state.daemon->lock();
    (void)co_await daemon::stop(*dm);
}

Task<Result<>> restart_daemon(AppState& state) {
    {
        auto dm = co_await state.daemon->lock();
        auto stopped = co_await daemon::stop(*dm);
        if (!stopped) co_return stopped;
    }
    co_await platform::sleep_for(daemon::restart_pause);
    co_return co_await start_daemon(state);
}

Task<void> force_kill_existing_daemon(AppState& state) {
    co_await stop_daemon(state);
    co_await daemon::run_force_kill_command();
    co_await platform::sleep_for(daemon::after_force_kill_pause);
}

Task<Result<>> save_settings(AppState& state, settings::AppSettings next) {
    // Everything from the file write on runs under the autostart lock, so
    // overlapping saves take turns and the file always matches memory.
    auto autostart = co_await state.autostart->lock();

    auto write = [path = state.settings_path, next] { return settings::write_settings_file(path, next); };
    auto written = co_await platform::offload(std::move(write));
    // A failed write returns before memory or autostart change, so both still match the old file.
    if (!written) co_return written;

    // With no entry this step is skipped. The entry is captured by reference, which stays valid
    // because the autostart lock is held across the offloaded call; that call's result is ignored.
    if (autostart->has_value()) {
        const settings::AutoLaunch& entry = **autostart;
        (void)co_await platform::offload([&entry, on = next.auto_launch_os] { return on ? entry.enable() : entry.disable(); });
    }

    {
        auto current = co_await state.user_settings->lock();
        *current = next;
    }

    if (!next.auto_start_daemon) co_return Result<>{};  // a running daemon is left alone

    auto dm = co_await state.daemon->lock();
    // Starts the daemon only when refresh_child returns false.
    if (!daemon::refresh_child(*dm)) (void)co_await daemon::start(*dm, next.allow_kestrow_extension);
    co_return Result<>{};
}

Task<void> startup_task(std::shared_ptr<AppState> state) {
    // Waits 300 ms before touching any state; a null state ends the task here.
    co_await platform::sleep_for(300ms);
    if (!state) co_return;

    settings::AppSettings flags;
    {
        auto s = co_await state->user_settings->lock();
        // Copied out, so the settings lock is not held across the later awaits.
        flags = *s;
    }
    if (flags.auto_launch_os) {
        auto autostart = co_await state->autostart->lock();
        if (autostart->has_value()) {
            const settings::AutoLaunch& entry = **autostart;
            (void)co_await platform::offload([&entry] { return entry.enable(); });
        }
    }
    if (flags.auto_start_daemon) {
        auto dm = co_await state->daemon->lock();
        (void)co_await daemon::start(*dm, flags.allow_kestrow_extension);
    }
}

}  // namespace kc::commands
