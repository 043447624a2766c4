// The command bridge's native end: messages from the page become command
// calls; every call is answered exactly once, with a JSON value or the plain
// text the page's promise rejects with.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "platform/runtime.h"

namespace kc::commands {

// A value for the page, or the text its promise is rejected with.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(CommandResult)>;

// What command bodies need from the application around them.
struct Host {
    // Opens a path or URL with the desktop's default handler; fire and forget.
    std::function<void(const std::string&)> open;
    // Ends the application with the given status.
    std::function<void(int)> exit;
};

class Dispatcher {
public:
    Dispatcher(platform::Runtime& runtime, Host host);

    // Until the state is handed over, every call that needs it is rejected.
    void set_state(std::shared_ptr<AppState> state) { state_ = std::move(state); }

    // One raw message from the page: {"cmd": name, "args": {...}}. Always
    // answers through reply, possibly later and from the runtime thread.
    void handle_message(std::string_view message_json, Reply reply);

    // Returns false, without calling reply, when the name is not a command.
    bool dispatch(std::string_view name, const nlohmann::json& args, Reply reply);

    platform::Runtime& runtime() { return runtime_; }
    const Host& host() const { return host_; }

private:
    platform::Runtime& runtime_;
    Host host_;
    std::shared_ptr<AppState> state_;
};

}  // namespace kc::commands
