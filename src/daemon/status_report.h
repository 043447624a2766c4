// The one report the page shows about the daemon: is our own process alive,
// does anything answer the API, how far the wallet is, and whether the daemon
// accepts the browser extension. Nothing in it can fail; a failed probe is a
// false or null member.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/api_client.h"
#include "daemon/manager.h"
#include "platform/async_mutex.h"
#include "platform/runtime.h"

namespace kc::daemon {

struct DaemonStatus {
    bool running = false;
    bool rpc_reachable = false;
    std::optional<std::string> binary_path;
    std::optional<WalletInfo> wallet;
    std::optional<std::string> error;
    std::optional<std::string> version;
    std::optional<std::string> allowed_origin;
    bool extension_friendly = false;
    bool extension_rpc_ok = false;
    bool managed = false;
    bool listening = false;
    bool other_daemon_detected = false;

    friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

// Takes the manager's lock for the child check and the API exchanges (up to
// 2 s + 3 s + 3 s when the daemon answers slowly) and releases it before the
// record is assembled. A child found ended is discarded.
platform::Task<DaemonStatus> get_status(platform::AsyncMutex<DaemonManager>& daemon);

// The twelve members in their fixed order, null for what is absent.
nlohmann::ordered_json to_json(const DaemonStatus& status);

}  // namespace kc::daemon
