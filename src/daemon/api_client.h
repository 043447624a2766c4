// The four exchanges the application has with the daemon's JSON-RPC API, and
// the wallet summary read from its "status" answer. Each exchange is a fresh
// HTTP client with its own total deadline, never retried, remembering nothing.
// The probes never fail outward: they answer false or nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/app_error.h"
#include "daemon/manager.h"
#include "platform/runtime.h"

namespace kc::daemon {

struct WalletInfo {
    bool connected = false;
    std::optional<std::string> connected_server;
    std::optional<std::uint64_t> blocks;
    std::optional<std::uint64_t> blocks_behind;
    std::optional<std::uint64_t> available_servers;

    friend bool operator==(const WalletInfo&, const WalletInfo&) = default;
};

inline constexpr std::chrono::milliseconds reachable_deadline{2000};
inline constexpr std::chrono::milliseconds status_deadline{3000};
inline constexpr std::chrono::milliseconds probe_deadline{3000};
inline constexpr std::chrono::milliseconds stop_deadline{4000};

// The daemon's real status answer is a few KiB; anything past this is not a
// daemon we can use, and reading it would only let the listener fill memory.
inline constexpr std::size_t max_status_body = 4u << 20;

// The endpoint is read before these return, so a temporary Endpoints is fine.

// A 2xx answer to "status" within 2 s; the body is not read.
platform::Task<bool> is_rpc_reachable(const Endpoints& endpoints);

// "status" within 3 s, body included; absent unless the answer is 2xx and
// its JSON holds result.wallet.
platform::Task<std::optional<WalletInfo>> query_status(const Endpoints& endpoints);

// A 2xx answer within 3 s to "status" sent with the browser extension's Origin.
platform::Task<bool> probe_extension_rpc(const Endpoints& endpoints);

// "stop" within 4 s; any HTTP answer at all is success, else an Rpc error
// carrying the HTTP client's own description.
platform::Task<Result<>> try_rpc_stop(const Endpoints& endpoints);

// The wallet summary of a status body, or absent when the body is not one JSON
// value or has no result.wallet. Integers are judged on their text: only a
// non-negative integer without sign, fraction or exponent that fits in 64 bits
// counts ("-0", "12.0", "1e3" and 18446744073709551616 do not). Duplicate keys:
// the last one wins, as in the daemon's own JSON reader.
std::optional<WalletInfo> wallet_from_status_body(std::string_view body);

// connected, connected_server, blocks, blocks_behind, available_servers, in
// that order, null for what is absent.
nlohmann::ordered_json to_json(const WalletInfo& wallet);

}  // namespace kc::daemon
