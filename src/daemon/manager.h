// DaemonManager: the daemon's workspace, the child the application started,
// the program it located and the origin its daemon was told to allow. One
// exists for the life of the application, behind the AppState lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_error.h"
#include "daemon/constants.h"
#include "platform/process.h"

namespace kc::daemon {

// Where the daemon's API and its release archive are found. Production uses
// the defaults; tests point them at loopback servers.
struct Endpoints {
    std::string api_host{daemon::api_host};
    std::uint16_t api_port = daemon::api_port;
    // Scheme and host that the release path is appended to.
    std::string release_base = "https://" + std::string(daemon::release_host);
    ExpectedDigest digest = release_digest;
    // Extra certificate authorities for the release download (a PEM file);
    // empty in production, where the system's trust store decides.
    std::string release_ca_file;
};

struct DaemonManager {
    std::optional<platform::ChildProcess> child;
    std::filesystem::path data_dir;
    std::filesystem::path config_path;
    std::filesystem::path logs_dir;
    std::optional<std::filesystem::path> binary_path;
    std::optional<std::string> allowed_origin;

    Endpoints endpoints;

    // Lays out the workspace under base; never fails (missing directories
    // show up later, where something is written into them).
    static DaemonManager create(const std::filesystem::path& base, Endpoints endpoints = {});

    // Generates daemon_settings.yml for the given extension flag.
    Result<> write_config(bool allow_extension) const;
};

}  // namespace kc::daemon
