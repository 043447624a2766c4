// libFuzzer target for the strict settings decoder: whatever the bytes, no
// crash, no undefined behaviour, and every accepted text means what a plain
// JSON reading of it means and survives both encodings unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/settings_record.h"

using kc::settings::AppSettings;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto decoded = kc::settings::parse_settings_text(text, why);
    if (!decoded) {
        require(!why.empty());
        return 0;
    }

    // An accepted text is plain JSON with no key twice, so the ordinary
    // reader must agree on every value.
    const auto plain = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    require(plain.is_object());
    require(plain.at("auto_start_daemon").get<bool>() == decoded->auto_start_daemon);
    require(plain.at("auto_launch_os").get<bool>() == decoded->auto_launch_os);
    require(plain.value("allow_kestrow_extension", true) == decoded->allow_kestrow_extension);
    std::string again;
    require(kc::settings::settings_from_json(plain, again) == decoded);

    for (const std::string& encoded : {kc::settings::encode_file(*decoded), kc::settings::encode_compact(*decoded)}) {
        std::string ignored;
        require(kc::settings::parse_settings_text(encoded, ignored) == decoded);
    }
    return 0;
}
