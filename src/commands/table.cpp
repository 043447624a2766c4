#include "commands/table.h"

#include <algorithm>
#include <array>

#include "commands/args.h"

namespace kc::commands {

using nlohmann::json;
using platform::Task;

namespace {


// An AppError travels to the page as its display text and nothing else.
CommandResult from(const Result<json>& r) {
    if (r) return *r;
    return std::unexpected(r.error().display());
}

Task<CommandResult> reveal_path(Dispatcher& d, AppState&, const json& args) {
    auto path = string_arg(args, "reveal_path", "path");
    if (!path) co_return std::unexpected(path.error());
    d.host().open(*path);
    co_return json(nullptr);
}

CommandResult quit_app(Dispatcher& d, const json&) {
    d.host().exit(0);
    return json(nullptr);
}

const std::array<CommandSpec, 2>& table() {
    static const std::array<CommandSpec, 2> t{{
        {"reveal_path", nullptr, reveal_path},
        {"quit_app", quit_app, nullptr},
    }};
    return t;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
    const auto& t = table();
    auto it = std::find_if(t.begin(), t.end(), [&](const CommandSpec& c) { return c.name == name; });
    return it == t.end() ? nullptr : &*it;
}

}  // namespace kc::commands
