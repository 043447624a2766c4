// The login-autostart entry: a desktop entry in the user's autostart folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_error.h"

namespace kc::settings {

class AutoLaunch {
public:
    AutoLaunch(std::string app_name, std::string exe_path, std::filesystem::path autostart_dir);

    // From the running executable and the user's configuration directory;
    // absent when either cannot be known.
    static std::optional<AutoLaunch> for_current_exe();

    Result<> enable() const;   // create or overwrite the entry
    Result<> disable() const;  // remove it; success when there is none

    std::filesystem::path entry_path() const;
    std::string entry_text() const;

private:
    std::string app_name_;
    std::string exe_path_;
    std::filesystem::path autostart_dir_;
};

}  // namespace kc::settings
