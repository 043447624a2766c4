/*
 * Finds this user's data and config directories, home and running executable from the environment,
 * the password database and /proc, and turns any bytes into valid UTF-8 text. Both directory
 * lookups try an absolute XDG variable first and fall back to a fixed subdirectory of home_dir.
 * lossy_utf8 makes a single pass, copying valid sequences whole.
 */
#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace kc::platform {

namespace fs = std::filesystem;

namespace {

// An unset, empty or relative value counts as absent, so the caller falls back to the home
// directory.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
        return fs::path(pw->pw_dir);
    return std::nullopt;
}

std::expected<fs::path, std::string> user_data_dir() {
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::unexpected(std::string("no home directory is known for this user"));
}

std::optional<fs::path> user_config_dir() {
    if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return *xdg;
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> current_exe() {
    std::error_code ec;
    // Any failure, such as no /proc being mounted, gives no path rather than an error.
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

std::string lossy_utf8(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds for the second byte
        // Lead bytes 0x80 to 0xC1 and 0xF5 to 0xFF start no valid sequence, so each becomes one
        // replacement.
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // Raising the second byte's lower bound after 0xE0 or 0xF0 rejects overlong forms;
            // lowering the upper bound after 0xF4 rejects values above U+10FFFF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            out.append(replacement);
            ++i;
            continue;
        }
        // Consume the longest valid prefix; an incomplete sequence is one
        // maximal subpart and yields a single replacement character.
        size_t j = i + 1;
        bool ok = true;
        for (size_t k = 0; k < need; ++k, ++j) {
            const unsigned char b = j < n ? s[j] : 0;
            const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
            if (j >= n || b < l || b > h) {
                ok = false;
                break;
            }
        }
        if (ok) {
            out.append(in.substr(i, need + 1));
        } else {
            out.append(replacement);
        }
        // On failure j rests on the offending byte, which is examined again as a start: E2 82 41
        // yields one replacement, then 'A'.
        i = j;
    }
    return out;
}

}  // namespace kc::platform
