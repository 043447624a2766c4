// Where things live for this user, and how a path becomes text.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kc::platform {

// HOME, or the password database when HOME is unset or empty.
std::optional<std::filesystem::path> home_dir();

// XDG_DATA_HOME when it is absolute, else .local/share under the home
// directory; an error text when neither can be known.
std::expected<std::filesystem::path, std::string> user_data_dir();

// XDG_CONFIG_HOME when it is absolute, else .config under the home directory.
std::optional<std::filesystem::path> user_config_dir();

// The running executable, as the kernel reports it.
std::optional<std::filesystem::path> current_exe();

// Bytes that are not valid UTF-8 become U+FFFD, one per maximal invalid
// subsequence, so a path can always be shown or written as text.
std::string lossy_utf8(std::string_view bytes);
inline std::string path_to_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

}  // namespace kc::platform
