#include "daemon/acquisition.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/digest.h"
#include "platform/download.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/zip.h"

namespace kc::daemon {

namespace fs = std::filesystem;

namespace {

constexpr mode_t program_mode = 0755;

AppError io_errno() { return AppError::io(std::error_code(errno, std::generic_category())); }

// The path exists, symbolic links followed.
bool metadata_readable(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// An existing program file is accepted as it is, but must be runnable.
Result<fs::path> make_executable(const fs::path& program) {
    struct stat st;
    if (::stat(program.c_str(), &st) != 0) return std::unexpected(io_errno());
    if (::chmod(program.c_str(), program_mode) != 0) return std::unexpected(io_errno());
    return program;
}

platform::DigestAlgorithm platform_algorithm(DigestAlgorithm a) {
    return a == DigestAlgorithm::Sha256 ? platform::DigestAlgorithm::Sha256 : platform::DigestAlgorithm::Blake2b512;
}

std::string_view algorithm_name(DigestAlgorithm a) { return a == DigestAlgorithm::Sha256 ? "SHA-256" : "BLAKE2b-512"; }

Result<> verify_digest(std::string_view body, DigestAlgorithm algorithm, std::string_view expected_hex) {
    auto actual = platform::digest_hex(platform_algorithm(algorithm), body);
    if (!actual) return std::unexpected(AppError::download("cannot compute the archive's digest: " + actual.error()));
    if (!platform::same_hex_digest(*actual, expected_hex))
        return std::unexpected(AppError::download("the archive's " + std::string(algorithm_name(algorithm)) +
                                                  " digest does not match the one pinned for " +
                                                  std::string(release_asset) + " " + std::string(release_version)));
    return {};
}

// The program is written under a name no one looks for and renamed into
// place only when it is complete and executable, so an interrupted or failed
// install can never be mistaken for the program. Until then, any way out
// removes the file.
class PartialFile {
public:
    static std::expected<PartialFile, std::error_code> create(const fs::path& dir) {
        std::string templ = (dir / ".lbrynet.part-XXXXXX").native();
        int fd = ::mkostemp(templ.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
        return PartialFile(fd, fs::path(std::move(templ)));
    }
    PartialFile(PartialFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::exchange(o.path_, {})) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    PartialFile& operator=(PartialFile&&) = delete;
    ~PartialFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int fd() const { return fd_; }

    // Closes (reporting a deferred write error) and moves the file to its
    // final name, replacing whatever entry had that name.
    Result<> commit(const fs::path& final_path) {
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(io_errno());
        if (::rename(path_.c_str(), final_path.c_str()) != 0) return std::unexpected(io_errno());
        path_.clear();
        return {};
    }

private:
    PartialFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    fs::path path_;
};

Result<> install_program(std::string_view archive_bytes, const fs::path& program) {
    auto zip = platform::ZipArchive::open(archive_bytes);
    if (!zip) return std::unexpected(AppError::extraction(zip.error()));
    if (zip->entry_count() != 1) return std::unexpected(AppError::extraction("unexpected archive contents"));
    auto entry = zip->open_first_entry();
    if (!entry) return std::unexpected(AppError::extraction(entry.error()));

    auto file = PartialFile::create(program.parent_path());
    if (!file) return std::unexpected(AppError::io(file.error()));
    if (auto copied = entry->copy_to(file->fd()); !copied) return std::unexpected(AppError::io(copied.error()));
    struct stat st;
    if (::fstat(file->fd(), &st) != 0) return std::unexpected(io_errno());
    if (::fchmod(file->fd(), program_mode) != 0) return std::unexpected(io_errno());
    // On stable storage before the rename: after a power cut the name must
    // not point at a file whose blocks never made it to disk.
    if (::fdatasync(file->fd()) != 0) return std::unexpected(io_errno());
    return file->commit(program);
}

}  // namespace

std::string release_url(const Endpoints& endpoints) {
    return endpoints.release_base + "/lbryio/lbry-sdk/releases/download/v" + std::string(release_version) + "/" +
           std::string(release_asset);
}

fs::path program_dir(const DaemonManager& dm) {
    fs::path base = dm.data_dir.parent_path();
    if (base.empty()) base = dm.data_dir;
    return base / "lbrynet-bin";
}

platform::Task<Result<fs::path>> find_or_download_binary(DaemonManager& dm) {
    const fs::path program = program_dir(dm) / "lbrynet";

    // The jobs below are named before they are awaited: g++ 12 destroys a
    // capturing lambda twice when it is built inside a co_await expression.

    // Steps that touch only the disk: the remembered path, the program
    // directory, an existing program file.
    auto look = [remembered = dm.binary_path, program]() -> std::optional<Result<fs::path>> {
        if (remembered && metadata_readable(*remembered)) return Result<fs::path>(*remembered);
        platform::create_dirs(program.parent_path());  // a failure shows when the file is created
        if (!metadata_readable(program)) return std::nullopt;
        return make_executable(program);
    };
    auto found = co_await platform::offload(std::move(look));
    if (found) {
        if (*found) dm.binary_path = **found;
        co_return std::move(*found);
    }

    platform::HttpGetOptions options;
    options.ca_file = dm.endpoints.release_ca_file;
    auto fetch = [url = release_url(dm.endpoints), options] { return platform::http_get(url, options); };
    auto body = co_await platform::offload(std::move(fetch));
    if (!body) co_return std::unexpected(AppError::download(body.error()));

    // The archive lives in this job only and is released when it ends,
    // whatever the outcome.
    auto install = [archive = std::move(*body), algorithm = dm.endpoints.digest.algorithm,
                    expected = std::string(dm.endpoints.digest.hex), program]() -> Result<> {
        if (auto ok = verify_digest(archive, algorithm, expected); !ok) return ok;
        return install_program(archive, program);
    };
    auto installed = co_await platform::offload(std::move(install));
    if (!installed) co_return std::unexpected(installed.error());
    dm.binary_path = program;
    co_return program;
}

platform::Task<Result<std::string>> ensure_binary(platform::AsyncMutex<DaemonManager>& daemon) {
    auto guard = co_await daemon.lock();
    auto program = co_await find_or_download_binary(*guard);
    guard.unlock();
    if (!program) co_return std::unexpected(program.error());
    co_return platform::path_to_text(*program);
}

}  // namespace kc::daemon
