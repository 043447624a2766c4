#include "settings/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files.h"

namespace kc::settings {

namespace {

using platform::Fd;
using platform::last_error;

// O_NONBLOCK: opening a FIFO someone left in place must not hang the
// application; on a regular file it changes nothing.
constexpr int probe_flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

}  // namespace

std::optional<std::string> read_settings_file(const std::filesystem::path& settings_path) {
    Fd fd(::open(settings_path.c_str(), O_RDONLY | probe_flags));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > max_settings_file_size) return std::nullopt;

    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // The file may have grown since fstat.
        if (text.size() > max_settings_file_size) return std::nullopt;
    }
    return text;
}

Result<> write_settings_file(const std::filesystem::path& settings_path, const AppSettings& s) {
    // A rename would replace even a file that refuses writing, so ask the
    // file itself first. No O_TRUNC: this open must not touch the bytes.
    {
        Fd fd(::open(settings_path.c_str(), O_WRONLY | probe_flags));
        if (fd.get() < 0 && errno != ENOENT) return std::unexpected(AppError::io(last_error()));
    }
    if (auto written = platform::replace_file(settings_path, encode_file(s)); !written)
        return std::unexpected(AppError::io(written.error()));
    return {};
}

}  // namespace kc::settings
