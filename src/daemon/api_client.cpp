#include "daemon/api_client.h"

#include <exception>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace kc::daemon {

using platform::HttpPost;
using platform::Task;

namespace {

bool is_2xx(long status) { return status >= 200 && status <= 299; }

std::string rpc_body(std::string_view method) {
    // Exactly two members, method then params, compact: {"method":"status","params":{}}.
    nlohmann::ordered_json body;
    body["method"] = method;
    body["params"] = nlohmann::ordered_json::object();
    return body.dump();
}

// Everything is copied out of the endpoint here, before any suspension.
HttpPost rpc_request(const Endpoints& endpoints, std::string_view method, std::chrono::milliseconds deadline) {
    HttpPost r;
    r.host = endpoints.api_host;
    r.port = endpoints.api_port;
    r.path = "/";
    r.json_body = rpc_body(method);
    r.deadline = deadline;
    return r;
}

Task<bool> answered_2xx(HttpPost request) {
    auto answer = co_await platform::post_json(std::move(request));
    co_return answer && is_2xx(answer->status);
}

Task<std::optional<WalletInfo>> read_wallet(HttpPost request) {
    auto answer = co_await platform::post_json(std::move(request));
    if (!answer || !is_2xx(answer->status)) co_return std::nullopt;
    co_return wallet_from_status_body(answer->body);
}

Task<Result<>> any_answer(HttpPost request) {
    auto answer = co_await platform::post_json(std::move(request));
    if (!answer) co_return std::unexpected(AppError::rpc(answer.error()));
    co_return Result<>{};
}

// Reads a status body in one pass without building a document: only
// result.wallet and four of its members matter, and a hostile body must cost
// no more memory than its own bytes. Keeps to the lookup rules of a document
// reader: a member of something that is not an object is not found, and of
// duplicate keys the last one wins.
class StatusReader {
public:
    using json = nlohmann::json;

    std::optional<WalletInfo> wallet() const {
        if (!wallet_found_) return std::nullopt;
        return wallet_;
    }

    bool null() { return value(nullptr, nullptr); }
    bool boolean(bool) { return value(nullptr, nullptr); }
    // A sign was written, so not a non-negative integer's text, even for -0.
    bool number_integer(json::number_integer_t) { return value(nullptr, nullptr); }
    // The reader only gives this for digits alone that fit in 64 bits; 2^64
    // and beyond, fractions and exponents arrive as number_float.
    bool number_unsigned(json::number_unsigned_t n) { return value(nullptr, &n); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(nullptr, nullptr); }
    bool string(json::string_t& s) { return value(&s, nullptr); }
    bool binary(json::binary_t&) { return value(nullptr, nullptr); }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& k) {
        if (ignored_depth_ == 0) pending_ = slot_for(scopes_.back(), k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // Where the next value lands.
    enum class Slot { None, Top, Result, Wallet, Connected, Blocks, BlocksBehind, AvailableServers };
    // The objects on the way to the wallet; every other container is skipped by depth alone.
    enum class Scope { Top, Result, Wallet };

    static Slot slot_for(Scope scope, std::string_view k) {
        switch (scope) {
            case Scope::Top: return k == "result" ? Slot::Result : Slot::None;
            case Scope::Result: return k == "wallet" ? Slot::Wallet : Slot::None;
            case Scope::Wallet:
                if (k == "connected") return Slot::Connected;
                if (k == "blocks") return Slot::Blocks;
                if (k == "blocks_behind") return Slot::BlocksBehind;
                if (k == "available_servers") return Slot::AvailableServers;
                return Slot::None;
        }
        return Slot::None;
    }

    // text: the value is a string; number: it is a plain non-negative integer.
    void assign(Slot slot, const std::string* text, const std::uint64_t* number) {
        auto integer = [&]() -> std::optional<std::uint64_t> {
            return number ? std::optional<std::uint64_t>(*number) : std::nullopt;
        };
        switch (slot) {
            case Slot::None:
            case Slot::Top: break;
            case Slot::Result:
                // A later result replaces an earlier one; if it is no object, it has no wallet.
                wallet_found_ = false;
                wallet_ = {};
                break;
            case Slot::Wallet:
                // Found, even when it is no object: then nothing inside it is.
                wallet_found_ = true;
                wallet_ = {};
                break;
            case Slot::Connected:
                wallet_.connected = text != nullptr;
                wallet_.connected_server = text ? std::optional<std::string>(*text) : std::nullopt;
                break;
            case Slot::Blocks: wallet_.blocks = integer(); break;
            case Slot::BlocksBehind: wallet_.blocks_behind = integer(); break;
            case Slot::AvailableServers: wallet_.available_servers = integer(); break;
        }
    }

    bool value(const std::string* text, const std::uint64_t* number) {
        if (ignored_depth_ == 0) assign(std::exchange(pending_, Slot::None), text, number);
        return true;
    }

    bool open(bool is_object) {
        if (ignored_depth_ > 0) {
            ++ignored_depth_;
            return true;
        }
        const Slot slot = std::exchange(pending_, Slot::None);
        assign(slot, nullptr, nullptr);
        if (is_object && slot == Slot::Top) {
            scopes_.push_back(Scope::Top);
        } else if (is_object && slot == Slot::Result) {
            scopes_.push_back(Scope::Result);
        } else if (is_object && slot == Slot::Wallet) {
            scopes_.push_back(Scope::Wallet);
        } else {
            ++ignored_depth_;
        }
        return true;
    }

    bool close() {
        if (ignored_depth_ > 0) {
            --ignored_depth_;
        } else {
            scopes_.pop_back();
        }
        return true;
    }

    std::vector<Scope> scopes_;  // never deeper than three
    std::size_t ignored_depth_ = 0;
    Slot pending_ = Slot::Top;
    bool wallet_found_ = false;
    WalletInfo wallet_;
};

}  // namespace

std::optional<WalletInfo> wallet_from_status_body(std::string_view body) {
    // The JSON reader takes a NUL byte for the end of its input and would
    // accept whatever follows it; valid JSON text never holds one.
    if (body.find('\0') != std::string_view::npos) return std::nullopt;
    StatusReader reader;
    try {
        if (!nlohmann::json::sax_parse(body.begin(), body.end(), &reader)) return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return reader.wallet();
}

nlohmann::ordered_json to_json(const WalletInfo& w) {
    auto or_null = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
    nlohmann::ordered_json j;
    j["connected"] = w.connected;
    j["connected_server"] = or_null(w.connected_server);
    j["blocks"] = or_null(w.blocks);
    j["blocks_behind"] = or_null(w.blocks_behind);
    j["available_servers"] = or_null(w.available_servers);
    return j;
}

Task<bool> is_rpc_reachable(const Endpoints& endpoints) {
    return answered_2xx(rpc_request(endpoints, "status", reachable_deadline));
}

Task<std::optional<WalletInfo>> query_status(const Endpoints& endpoints) {
    HttpPost request = rpc_request(endpoints, "status", status_deadline);
    request.read_body = true;
    request.max_body = max_status_body;
    return read_wallet(std::move(request));
}

Task<bool> probe_extension_rpc(const Endpoints& endpoints) {
    HttpPost request = rpc_request(endpoints, "status", probe_deadline);
    request.headers.emplace_back("Origin", std::string(extension_origin));
    return answered_2xx(std::move(request));
}

Task<Result<>> try_rpc_stop(const Endpoints& endpoints) {
    return any_answer(rpc_request(endpoints, "stop", stop_deadline));
}

}  // namespace kc::daemon
