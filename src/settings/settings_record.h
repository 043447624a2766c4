// AppSettings and its JSON forms. This header and its source stay within
// C++20 (no std::expected): the fuzzing build compiles them with clang 14,
// which cannot use libstdc++'s std::expected. The std::expected wrappers the
// rest of the code calls live in app_settings.h.
#pragma once

#include <optional>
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

// Containers nested deeper than this make a settings text fail to decode. The
// real object is one level deep; the bound keeps a hostile file cheap.
inline constexpr int max_settings_nesting = 64;

// Strict reading of a whole text: one JSON object with only JSON whitespace
// around it (no byte-order mark), no key twice, both required keys present,
// every known key holding a boolean; unknown keys are skipped whatever they
// hold. On failure `why` says what was wrong.
std::optional<AppSettings> parse_settings_text(std::string_view text, std::string& why);

// The same rules for an already parsed value (the page's argument).
std::optional<AppSettings> settings_from_json(const nlohmann::json& value, std::string& why);

// The three keys in their fixed order.
nlohmann::ordered_json to_json(const AppSettings& s);

// {"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":true}
std::string encode_compact(const AppSettings& s);

// The five-line file form: two-space indent, LF line ends, no LF at the end.
std::string encode_file(const AppSettings& s);

}  // namespace kc::settings
