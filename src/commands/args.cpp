/*
 * Pulls typed arguments out of a command's JSON argument object and builds the rejection text.
 * string_arg and object_arg both go through lookup, which fails the same way whether args is not
 * an object or simply lacks the key, and then they check the value's type; every message is built
 * by arg_error.
 */
#include "commands/args.h"

namespace kc::commands {

using nlohmann::json;

// Booleans and numbers show their value and strings their quoted JSON text: true gives boolean
// `true` and "x" gives string "x"; integers and floats fall to default.
std::string describe_json_type(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "array";
        case json::value_t::object: return "object";
        case json::value_t::binary: return "binary";
        case json::value_t::discarded: return "nothing";
        default: return "number `" + v.dump() + "`";
    }
}

// With command c, key k and reason r, the text is: invalid args `k` for command `c`: r.
std::string arg_error(std::string_view command, std::string_view key, std::string_view why) {
    std::string s = "invalid args `";
    s.append(key).append("` for command `").append(command).append("`: ").append(why);
    return s;
}

namespace {

std::expected<const json*, std::string> lookup(const json& args, std::string_view command, std::string_view key) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    return std::unexpected(arg_error(command, key, "command " + std::string(command) + " missing required key " +
                                                       std::string(key)));
}

}  // namespace

std::expected<std::string, std::string> string_arg(const json& args, std::string_view command, std::string_view key) {
    auto v = lookup(args, command, key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string())
        return std::unexpected(arg_error(command, key, "invalid type: " + describe_json_type(**v) + ", expected a string"));
    return (*v)->get<std::string>();
}

std::expected<const json*, std::string> object_arg(const json& args, std::string_view command, std::string_view key) {
    auto v = lookup(args, command, key);
    if (!v) return v;
    if (!(*v)->is_object())
        return std::unexpected(arg_error(command, key, "invalid type: " + describe_json_type(**v) + ", expected an object"));
    // The pointer refers into args, which must outlive its use.
    return v;
}

}  // namespace kc::commands
