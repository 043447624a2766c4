/*
 * Resolves a folder word to the logs or data directory, recreates that directory and hands its
 * path as text to the opener. The async variant holds the manager lock while the blocking work
 * runs on the pool.
 */
#include "daemon/folders.h"

#include "platform/files.h"
#include "platform/paths.h"

namespace kc::daemon {

std::filesystem::path folder_for(const DaemonManager& m, std::string_view which) {
    return which == "logs" ? m.logs_dir : m.data_dir;
}

void open_folder(const DaemonManager& m, std::string_view which, const Opener& opener) {
    const std::filesystem::path dir = folder_for(m, which);
    platform::create_dirs(dir);  // the user may have deleted it; failure is the opener's to show
    opener(platform::path_to_text(dir));
}

platform::Task<void> open_folder(platform::AsyncMutex<DaemonManager>& daemon, std::string which, Opener opener) {
    auto guard = co_await daemon.lock();
    const DaemonManager& m = *guard;
    // The job captures by reference, which works only because the coroutine awaits it while the
    // guard and arguments are alive.
    co_await platform::offload([&] { open_folder(m, which, opener); });
}

}  // namespace kc::daemon
