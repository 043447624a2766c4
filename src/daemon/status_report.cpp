#include "daemon/status_report.h"

#include "daemon/constants.h"
#include "platform/paths.h"

namespace kc::daemon {

using platform::Task;

namespace {

// Without waiting. A child that has ended is let go, so the next start sees
// no daemon of ours; when the check itself fails the handle is kept, since
// the process may well still be there.
bool child_alive(DaemonManager& manager) {
    if (!manager.child) return false;
    switch (manager.child->try_wait()) {
        case platform::ChildProcess::ExitCheck::Running: return true;
        case platform::ChildProcess::ExitCheck::Ended: manager.child.reset(); return false;
        case platform::ChildProcess::ExitCheck::Failed: return false;
    }
    return false;
}

}  // namespace

Task<DaemonStatus> get_status(platform::AsyncMutex<DaemonManager>& daemon) {
    DaemonStatus s;
    {
        auto manager = co_await daemon.lock();
        s.running = child_alive(*manager);
        const Endpoints endpoints = manager->endpoints;
        s.rpc_reachable = co_await is_rpc_reachable(endpoints);
        if (s.rpc_reachable) {
            s.wallet = co_await query_status(endpoints);
            s.extension_rpc_ok = co_await probe_extension_rpc(endpoints);
        }
        if (manager->binary_path) s.binary_path = platform::path_to_text(*manager->binary_path);
        s.allowed_origin = manager->allowed_origin;
    }
    s.extension_friendly = s.allowed_origin == "*";
    s.error = std::nullopt;
    s.version = std::string(release_version);
    s.managed = s.running;
    s.listening = s.rpc_reachable;
    s.other_daemon_detected = s.rpc_reachable && !s.running;
    co_return s;
}

nlohmann::ordered_json to_json(const DaemonStatus& s) {
    using nlohmann::ordered_json;
    // Text that reaches the page must be valid UTF-8 whatever its origin.
    auto text = [](const std::optional<std::string>& v) {
        return v ? ordered_json(platform::lossy_utf8(*v)) : ordered_json(nullptr);
    };
    ordered_json j;
    j["running"] = s.running;
    j["rpc_reachable"] = s.rpc_reachable;
    j["binary_path"] = text(s.binary_path);
    j["wallet"] = s.wallet ? to_json(*s.wallet) : ordered_json(nullptr);
    j["error"] = text(s.error);
    j["version"] = text(s.version);
    j["allowed_origin"] = text(s.allowed_origin);
    j["extension_friendly"] = s.extension_friendly;
    j["extension_rpc_ok"] = s.extension_rpc_ok;
    j["managed"] = s.managed;
    j["listening"] = s.listening;
    j["other_daemon_detected"] = s.other_daemon_detected;
    return j;
}

}  // namespace kc::daemon
