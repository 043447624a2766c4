// Starting and stopping the daemon the application manages, and clearing the
// daemon's port of one it does not. Callers hold the DaemonManager lock
// around start and stop.
#pragma once

#include <chrono>
#include <string_view>

#include "commands/app_error.h"
#include "daemon/manager.h"
#include "platform/runtime.h"

namespace kc::daemon {

inline constexpr std::string_view conflict_message =
    "A lbrynet daemon is already running on 127.0.0.1:5279. Use 'Force kill existing' or stop it first.";

inline constexpr std::string_view force_kill_command =
    "fuser -k 5279/tcp 2>/dev/null || (lsof -ti:5279 2>/dev/null | xargs -r kill -9 2>/dev/null) || pkill -f "
    "lbrynet || true";

inline constexpr std::chrono::milliseconds after_launch_pause{1400};
inline constexpr std::chrono::milliseconds stop_to_kill_pause{800};
inline constexpr std::chrono::milliseconds restart_pause{600};
inline constexpr std::chrono::milliseconds after_force_kill_pause{600};

// The program's arguments after the program itself.
std::vector<std::string> daemon_arguments(const DaemonManager& dm, bool allow_extension);

// Launches our daemon unless it already runs; refuses beside a daemon that is
// not ours. Returns after the post-launch pause, whether or not the daemon
// came up.
platform::Task<Result<>> start(DaemonManager& dm, bool allow_extension);

// Asks whatever answers on the port to stop, then kills and reaps our own
// daemon's whole process group. Always succeeds.
platform::Task<Result<>> stop(DaemonManager& dm);

// Runs the force-kill shell command and waits for it; everything about its
// outcome is ignored.
platform::Task<void> run_force_kill_command();

// Checks without waiting whether our child ended, discarding its handle if so.
// Returns true when a child is held and still (as far as we can tell) running.
bool refresh_child(DaemonManager& dm);

}  // namespace kc::daemon
