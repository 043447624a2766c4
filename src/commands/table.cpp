/*
 * Maps each command name the page may send to its handler. A handler checks the arguments it
 * needs, calls the matching operation, and turns the outcome into either a JSON value or the
 * error's display text. The table is a function-local static built on first use, and command_table
 * and find_command both read that same array. Every entry but quit_app has only a coroutine body;
 * quit_app has only an inline body.
 */
#include "commands/table.h"

#include <algorithm>
#include <array>

#include "commands/args.h"
#include "commands/operations.h"
#include "daemon/acquisition.h"
#include "daemon/folders.h"
#include "daemon/status_report.h"
#include "settings/app_settings.h"

namespace kc::commands {

using nlohmann::json;
using Value = nlohmann::ordered_json;
using platform::Task;

namespace {

// An AppError travels to the page as its display text and nothing else.
CommandResult null_or_error(const Result<>& r) {
    // Success becomes JSON null, so commands without a result all answer the page the same way.
    if (r) return Value(nullptr);
    return std::unexpected(r.error().display());
}

Task<CommandResult> get_status(Dispatcher&, AppState& s, const json&) {
    co_return daemon::to_json(co_await daemon::get_status(*s.daemon));
}

Task<CommandResult> get_settings(Dispatcher&, AppState& s, const json&) {
    co_return co_await settings::get_settings(*s.user_settings);
}

Task<CommandResult> save_settings(Dispatcher&, AppState& s, const json& args) {
    // The "settings" argument must be a JSON object; a missing or wrong-typed one fails here
    // before any decoding.
    auto value = object_arg(args, "save_settings", "settings");
    if (!value) co_return std::unexpected(value.error());
    auto decoded = settings::decode_settings_value(**value);
    // Decode failures are wrapped with the command and argument names, so the page sees which
    // field was rejected.
    if (!decoded) co_return std::unexpected(arg_error("save_settings", "settings", decoded.error()));
    co_return null_or_error(co_await commands::save_settings(s, *decoded));
}

Task<CommandResult> start_daemon(Dispatcher&, AppState& s, const json&) {
    co_return null_or_error(co_await commands::start_daemon(s));
}

Task<CommandResult> stop_daemon(Dispatcher&, AppState& s, const json&) {
    // Stopping cannot fail from the page's view, so the answer is always null.
    co_await commands::stop_daemon(s);
    co_return Value(nullptr);
}

Task<CommandResult> restart_daemon(Dispatcher&, AppState& s, const json&) {
    co_return null_or_error(co_await commands::restart_daemon(s));
}

Task<CommandResult> force_kill_existing_daemon(Dispatcher&, AppState& s, const json&) {
    co_await commands::force_kill_existing_daemon(s);
    co_return Value(nullptr);
}

Task<CommandResult> ensure_binary(Dispatcher&, AppState& s, const json&) {
    auto path = co_await daemon::ensure_binary(*s.daemon);
    if (!path) co_return std::unexpected(path.error().display());
    // On success the page receives the program path as text.
    co_return Value(*path);
}

Task<CommandResult> open_folder(Dispatcher& d, AppState& s, const json& args) {
    auto which = string_arg(args, "open_folder", "which");
    if (!which) co_return std::unexpected(which.error());
    // The word in "which" is passed on unchecked: "logs" opens the logs folder and anything else
    // the data folder.
    co_await daemon::open_folder(*s.daemon, *which, d.host().open);
    co_return Value(nullptr);
}

Task<CommandResult> reveal_path(Dispatcher& d, AppState&, const json& args) {
    auto path = string_arg(args, "reveal_path", "path");
    if (!path) co_return std::unexpected(path.error());
    // The path goes straight to the host's opener, without the manager lock and without any check
    // here.
    d.host().open(*path);
    co_return Value(nullptr);
}

CommandResult quit_app(Dispatcher& d, const json&) {
    // Runs inside the dispatcher rather than as a task, asking the host to exit with status 0.
    d.host().exit(0);
    return Value(nullptr);
}

// The array size must match the number of entries, currently eleven.
const std::array<CommandSpec, 11>& table() {
    static const std::array<CommandSpec, 11> t{{
        {"get_status", nullptr, get_status},
        {"get_settings", nullptr, get_settings},
        {"save_settings", nullptr, save_settings},
        {"start_daemon", nullptr, start_daemon},
        {"stop_daemon", nullptr, stop_daemon},
        {"restart_daemon", nullptr, restart_daemon},
        {"force_kill_existing_daemon", nullptr, force_kill_existing_daemon},
        {"ensure_binary", nullptr, ensure_binary},
        {"open_folder", nullptr, open_folder},
        {"reveal_path", nullptr, reveal_path},
        {"quit_app", quit_app, nullptr},
    }};
    return t;
}

}  // namespace

std::span<const CommandSpec> command_table() { return table(); }

const CommandSpec* find_command(std::string_view name) {
    const auto& t = table();
    // A linear search with an exact, case-sensitive comparison; an unknown name yields nullptr.
    // Returned pointers stay valid for the whole process because the table is static.
    auto it = std::find_if(t.begin(), t.end(), [&](const CommandSpec& c) { return c.name == name; });
    return it == t.end() ? nullptr : &*it;
}

}  // namespace kc::commands
