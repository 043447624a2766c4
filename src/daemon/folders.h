// The open_folder command: show the daemon's data or logs folder in the
// desktop's file manager.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "daemon/manager.h"
#include "platform/async_mutex.h"
#include "platform/runtime.h"

namespace kc::daemon {

// Hands a path, as text, to whatever opens it (the desktop's default handler
// in the application, a recorder in tests). Its outcome is not awaited.
using Opener = std::function<void(const std::string&)>;

// "logs", exactly, is the logs folder; every other word the data folder.
std::filesystem::path folder_for(const DaemonManager& m, std::string_view which);

// Creates the folder again if it went missing, turns its path into text and
// hands it to the opener. Never fails: a folder that cannot be made is still
// handed over, and what the opener makes of it is its own business.
void open_folder(const DaemonManager& m, std::string_view which, const Opener& opener);

// The command body: the same under the DaemonManager lock, with the blocking
// part on the pool so the runtime thread stays free.
platform::Task<void> open_folder(platform::AsyncMutex<DaemonManager>& daemon, std::string which, Opener opener);

}  // namespace kc::daemon
