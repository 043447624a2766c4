// Getting the daemon program: reuse the one found before, else the one in
// the workspace, else download the release archive, check its digest and
// unpack its single file as the program.
#pragma once

#include <filesystem>
#include <string>

#include "commands/app_error.h"
#include "daemon/manager.h"
#include "platform/async_mutex.h"
#include "platform/runtime.h"

namespace kc::daemon {

// The address of the release archive under the given base (scheme and host).
std::string release_url(const Endpoints& endpoints);

// Where the program lives: "lbrynet-bin" beside the data directory.
std::filesystem::path program_dir(const DaemonManager& dm);

// The path of a program file that exists, installing it first if needed;
// binary_path holds it afterwards. The caller holds the manager's lock for
// the whole call, download included. Errors are of the Io, Download or
// Extraction kind.
platform::Task<Result<std::filesystem::path>> find_or_download_binary(DaemonManager& dm);

// The ensure_binary command: the program's path as text (invalid UTF-8
// shown as U+FFFD), found or installed under the manager's lock.
platform::Task<Result<std::string>> ensure_binary(platform::AsyncMutex<DaemonManager>& daemon);

}  // namespace kc::daemon
