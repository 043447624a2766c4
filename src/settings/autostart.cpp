#include "settings/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"

namespace kc::settings {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The characters after which an Exec argument must be quoted.
constexpr std::string_view exec_reserved = " \t\n\"'\\><~|&;$*?#`()";
// Inside quotes, these take a backslash.
constexpr std::string_view exec_quote_escaped = "\"`$\\";

}  // namespace

std::string desktop_exec_argument(std::string_view path) {
    // Readers undo the string escapes first, then the quoting, then expand
    // field codes; so the encoding runs in the opposite order.
    std::string arg;
    const bool quote = path.find_first_of(exec_reserved) != std::string_view::npos;
    if (quote) arg.push_back('"');
    for (char c : path) {
        if (quote && exec_quote_escaped.find(c) != std::string_view::npos) arg.push_back('\\');
        arg.push_back(c);
        if (c == '%') arg.push_back('%');  // "%%" is a literal percent sign
    }
    if (quote) arg.push_back('"');

    std::string value;
    value.reserve(arg.size());
    for (char c : arg) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value.push_back(c);
        }
    }
    return value;
}

AutoLaunch::AutoLaunch(std::string app_name, std::string exe_path, fs::path autostart_dir)
    : app_name_(std::move(app_name)), exe_path_(std::move(exe_path)), autostart_dir_(std::move(autostart_dir)) {}

std::optional<AutoLaunch> AutoLaunch::for_current_exe() {
    auto exe = platform::current_exe();
    auto config = platform::user_config_dir();
    if (!exe || !config) return std::nullopt;
    return AutoLaunch(std::string(application_name), platform::path_to_text(*exe), *config / "autostart");
}

fs::path AutoLaunch::entry_path() const { return autostart_dir_ / (app_name_ + ".desktop"); }

std::string AutoLaunch::entry_text() const {
    // Exec ends with one blank after the path: launchers split the line on
    // blanks, so it adds no argument.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" + app_name_ + "\n"
           "Comment=" + app_name_ + "startup script\n"
           "Exec=" + desktop_exec_argument(exe_path_) + " \n"
           "StartupNotify=false\n"
           "Terminal=false";
}

Result<> AutoLaunch::enable() const {
    // Only the last level: a missing configuration directory means this is
    // not a desktop session worth writing into.
    if (::mkdir(autostart_dir_.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(AppError::io(last_error()));
    if (auto written = platform::write_file(entry_path(), entry_text()); !written)
        return std::unexpected(AppError::io(written.error()));
    return {};
}

Result<> AutoLaunch::disable() const {
    if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT) return std::unexpected(AppError::io(last_error()));
    return {};
}

}  // namespace kc::settings
