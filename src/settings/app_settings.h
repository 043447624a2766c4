// The three user settings, their JSON forms and their file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kc::settings {

struct AppSettings {
    bool auto_start_daemon = true;
    bool auto_launch_os = false;
    bool allow_kestrow_extension = true;

    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Strict decoding of a whole text (the file): exactly one object, only JSON
// whitespace around it, no key twice, the two required keys, booleans only.
std::expected<AppSettings, std::string> decode_settings_text(std::string_view text);

// The same rules for a value the page sent (already parsed).
std::expected<AppSettings, std::string> decode_settings_value(const nlohmann::json& value);

// {"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":true}
std::string encode_compact(const AppSettings& s);
nlohmann::ordered_json to_json(const AppSettings& s);

// The five-line file form: two-space indent, LF, no LF after the last line.
std::string encode_file(const AppSettings& s);

// Never fails and never writes: a missing or broken file gives the defaults.
AppSettings load_settings(const std::filesystem::path& settings_path);

}  // namespace kc::settings
