// Taking a command's arguments out of the page's argument object before the
// body runs. The rejection text names the command and the key.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kc::commands {

std::string describe_json_type(const nlohmann::json& v);

std::string arg_error(std::string_view command, std::string_view key, std::string_view why);

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view command,
                                                   std::string_view key);

std::expected<const nlohmann::json*, std::string> object_arg(const nlohmann::json& args,
                                                              std::string_view command, std::string_view key);

}  // namespace kc::commands
