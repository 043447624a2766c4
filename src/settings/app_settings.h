// The three user settings: decoding with the application's error style, and
// loading at start-up. The record and its encodings are in settings_record.h.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/async_mutex.h"
#include "platform/runtime.h"
#include "settings/settings_record.h"

namespace kc::settings {

// Strict decoding of a whole text (the file): exactly one object, only JSON
// whitespace around it, no key twice, the two required keys, booleans only.
std::expected<AppSettings, std::string> decode_settings_text(std::string_view text);

// The same rules for a value the page sent (already parsed).
std::expected<AppSettings, std::string> decode_settings_value(const nlohmann::json& value);

// Never fails and never writes: a missing or broken file gives the defaults
// and stays as it is.
AppSettings load_settings(const std::filesystem::path& settings_path);

// The body of get_settings: a copy taken under the settings lock, as a JSON
// object with the keys in their fixed order. Never fails.
platform::Task<nlohmann::ordered_json> get_settings(platform::AsyncMutex<AppSettings>& user_settings);

}  // namespace kc::settings
