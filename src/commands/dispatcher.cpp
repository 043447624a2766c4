/*
 * Takes raw bridge messages, checks their shape and routes them by name through the command table.
 * handle_message answers malformed messages itself and hands well-formed ones to dispatch. Inline
 * bodies reply at once on the caller's thread, while the rest need the state given to set_state
 * and run as coroutines on the runtime.
 */
#include "commands/dispatcher.h"

#include "commands/table.h"

#include <exception>

namespace kc::commands {

using nlohmann::json;

Dispatcher::Dispatcher(platform::Runtime& runtime, Host host) : runtime_(runtime), host_(std::move(host)) {}

void Dispatcher::handle_message(std::string_view message_json, Reply reply) {
    json msg = json::parse(message_json, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) {
        reply(std::unexpected(std::string("malformed bridge message: expected an object with `cmd` and `args`")));
        return;
    }
    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string()) {
        reply(std::unexpected(std::string("malformed bridge message: `cmd` must be a command name")));
        return;
    }
    json args = json::object();
    // A missing or null args becomes an empty object; any other value that is not an object is
    // rejected.
    if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
        if (!a->is_object()) {
            reply(std::unexpected("malformed bridge message: `args` of command `" + cmd->get<std::string>() +
                                  "` must be an object"));
            return;
        }
        args = *a;
    }
    const std::string name = cmd->get<std::string>();
    if (!dispatch(name, args, reply)) reply(std::unexpected("command " + name + " not found"));
}

bool Dispatcher::dispatch(std::string_view name, const json& args, Reply reply) {
    const CommandSpec* spec = find_command(name);
    if (spec == nullptr) return false;

    if (spec->inline_body) {
        reply(spec->inline_body(*this, args));
        return true;
    }
    // A local copy of the shared state keeps it alive for the spawned task even if state_ changes
    // later.
    auto state = state_;
    if (!state) {
        reply(std::unexpected("state not managed for command `" + std::string(name) +
                              "`: the application is still starting"));
        return true;
    }
    // args is copied into the task and reply is moved in, since the caller's message is gone by
    // the time the task runs; this is captured too, so the dispatcher must outlive every task.
    runtime_.spawn([this, spec, state, args, reply = std::move(reply)]() -> platform::Task<void> {
        CommandResult result = std::unexpected(std::string("command ") + std::string(spec->name) + " failed unexpectedly");
        try {
            result = co_await spec->body(*this, *state, args);
        } catch (const std::exception& e) {
            // A body is not meant to throw; if one does, the page still gets
            // an answer and the runtime thread lives on.
            result = std::unexpected(std::string("command ") + std::string(spec->name) + " failed: " + e.what());
        }
        reply(std::move(result));
    });
    return true;
}

}  // namespace kc::commands
