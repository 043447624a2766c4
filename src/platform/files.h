// Small, explicit file operations with the modes this application promises.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace kc::platform {

// An owned file descriptor, closed when it goes.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closing can report a deferred write error; callers that care ask.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// errno as an error code.
std::error_code last_error();

// Creates the directory and any missing parents with requested mode 0o777
// (the umask applies). Failures are the caller's to ignore: it says whether
// the directory exists afterwards.
bool create_dirs(const std::filesystem::path& dir);

// Create-or-truncate with mode 0o666 for a new file, then write everything.
std::expected<void, std::error_code> write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes under a temporary name in the same directory, then renames into
// place, so readers see the old bytes or the new ones and never a mixture.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, std::string_view bytes);

// The whole file, or the reason it could not be read.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

}  // namespace kc::platform
