/*
 * POSIX file helpers that return the errno of the failing call as a std::error_code. write_file
 * truncates in place, replace_file writes a fresh temporary beside the target and renames it over
 * the target, and read_file reads to end of file. All three hold the descriptor in Fd and open
 * with O_CLOEXEC.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

namespace kc::platform {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the loop resumes after the written prefix and
        // retries calls interrupted by a signal.
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

// Must be called right after the failing call, before anything else can change errno.
std::error_code last_error() { return {errno, std::generic_category()}; }

bool create_dirs(const fs::path& dir) {
    // std::filesystem::create_directories always asks for 0o777, as wanted.
    std::error_code ec;
    fs::create_directories(dir, ec);
    // True when the directory exists afterwards, whether just made or already there; the creation
    // error itself is dropped.
    return fs::is_directory(dir, ec);
}

std::expected<void, std::error_code> write_file(const fs::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(last_error());
    if (auto r = write_all(fd.get(), bytes); !r) return r;
    // close is checked too, since it can report a failure of the write.
    if (fd.close() != 0) return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> replace_file(const fs::path& path, std::string_view bytes) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    fs::path tmp = path;
    // A random suffix for each call, and O_EXCL below refuses an existing name rather than writing
    // into it.
    tmp += ".tmp-" + std::to_string(rng());
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(last_error());
    auto written = write_all(fd.get(), bytes);
    if (written && fd.close() != 0) written = std::unexpected(last_error());
    // rename replaces path in one step, so readers see the old or the new content, never a partial
    // file; on any failure the temporary is removed.
    if (written && ::rename(tmp.c_str(), path.c_str()) != 0) written = std::unexpected(last_error());
    if (!written) ::unlink(tmp.c_str());
    return written;
}

std::expected<std::string, std::error_code> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_error());
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace kc::platform
