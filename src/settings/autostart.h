// The login-autostart entry: a desktop entry in the user's autostart folder,
// so the desktop launches the application when the user logs in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/app_error.h"

namespace kc::settings {

inline constexpr std::string_view application_name = "Kestrow Companion";

class AutoLaunch {
public:
    // exe_path is already text (invalid UTF-8 replaced); autostart_dir is the
    // folder the entry goes into.
    AutoLaunch(std::string app_name, std::string exe_path, std::filesystem::path autostart_dir);

    // From the running executable and the user's configuration directory
    // (XDG_CONFIG_HOME when absolute, else .config under the home
    // directory); absent when either cannot be known.
    static std::optional<AutoLaunch> for_current_exe();

    // Creates or overwrites the entry. Creates the "autostart" folder when it
    // is missing, but never its parent: without a configuration directory
    // this fails.
    Result<> enable() const;
    // Removes the entry; success when there is none.
    Result<> disable() const;

    // <autostart_dir>/<app name>.desktop
    std::filesystem::path entry_path() const;
    // Eight lines, LF between them, none after the last.
    std::string entry_text() const;

private:
    std::string app_name_;
    std::string exe_path_;
    std::filesystem::path autostart_dir_;
};

// The executable path as one argument of a desktop entry's Exec key: quoted
// and escaped only when it holds a character that the Desktop Entry
// Specification reserves there, literal '%' doubled, and the escapes of
// string values applied last. An ordinary path comes back unchanged.
std::string desktop_exec_argument(std::string_view path);

}  // namespace kc::settings
