#include "settings/app_settings.h"

#include "settings/settings_file.h"

namespace kc::settings {

std::expected<AppSettings, std::string> decode_settings_text(std::string_view text) {
    std::string why;
    if (auto s = parse_settings_text(text, why)) return *s;
    return std::unexpected(std::move(why));
}

std::expected<AppSettings, std::string> decode_settings_value(const nlohmann::json& value) {
    std::string why;
    if (auto s = settings_from_json(value, why)) return *s;
    return std::unexpected(std::move(why));
}

AppSettings load_settings(const std::filesystem::path& settings_path) {
    // Nothing is reported: until the first save, the defaults stand in for a
    // file that is missing or that cannot be used.
    auto text = read_settings_file(settings_path);
    if (!text) return AppSettings{};
    return decode_settings_text(*text).value_or(AppSettings{});
}

platform::Task<nlohmann::ordered_json> get_settings(platform::AsyncMutex<AppSettings>& user_settings) {
    AppSettings copy = *co_await user_settings.lock();
    co_return to_json(copy);
}

}  // namespace kc::settings
