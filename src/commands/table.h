// The eleven commands the page can call, by exact (case-sensitive) name.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_state.h"
#include "commands/dispatcher.h"

namespace kc::commands {

struct CommandSpec {
    std::string_view name;
    // Commands that run at once inside the dispatcher (quit_app).
    std::function<CommandResult(Dispatcher&, const nlohmann::json& args)> inline_body;
    // Everything else: a task on the runtime, arguments decoded first.
    std::function<platform::Task<CommandResult>(Dispatcher&, AppState&, const nlohmann::json& args)> body;
};

std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

}  // namespace kc::commands
