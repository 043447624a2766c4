#include "platform/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace kc::platform {

namespace {

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

std::string reader_error(archive* a, std::string_view fallback) {
    const char* s = archive_error_string(a);
    return s != nullptr && *s != '\0' ? std::string(s) : std::string(fallback);
}

// Only the seekable ZIP format and no filters: a compressed tarball or a
// gzip around a ZIP is not what we asked for.
std::expected<ArchivePtr, std::string> open_reader(std::string_view bytes) {
    ArchivePtr a(archive_read_new());
    if (!a) return std::unexpected(std::string("cannot create an archive reader"));
    if (archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK)
        return std::unexpected(reader_error(a.get(), "the ZIP reader is not available"));
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected(reader_error(a.get(), "not a ZIP archive"));
    return a;
}

// A warning at header level is about the name's character set, which does
// not matter here; anything worse means the archive cannot be read.
bool header_ok(int rc) { return rc == ARCHIVE_OK || rc == ARCHIVE_WARN; }

std::expected<void, std::string> write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::generic_category().message(errno));
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return {};
}

// An archive of no entries is nothing but its end record, which
// libarchive's reader does not recognise as a ZIP; it is one all the same.
bool is_empty_zip(std::string_view b) {
    if (b.size() < 22 || b.substr(0, 4) != std::string_view("PK\x05\x06", 4)) return false;
    auto u16 = [&](size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(b[at])) |
                                       static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8; };
    return u16(8) == 0 && u16(10) == 0 && 22 + u16(20) == b.size();
}

}  // namespace

struct ZipEntryReader::Handle {
    ArchivePtr a;
    // The first block, read ahead when the entry was opened.
    int pending_rc = ARCHIVE_OK;
    const void* pending_buf = nullptr;
    size_t pending_size = 0;
    la_int64_t pending_offset = 0;
    bool has_pending = false;
};

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes) {
    if (is_empty_zip(bytes)) return ZipArchive(bytes, 0);
    auto a = open_reader(bytes);
    if (!a) return std::unexpected(a.error());
    std::size_t count = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        int rc = archive_read_next_header(a->get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (!header_ok(rc)) return std::unexpected(reader_error(a->get(), "damaged archive"));
        ++count;
    }
    return ZipArchive(bytes, count);
}

std::expected<ZipEntryReader, std::string> ZipArchive::open_first_entry() const {
    auto a = open_reader(bytes_);
    if (!a) return std::unexpected(a.error());
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a->get(), &entry);
    if (rc == ARCHIVE_EOF) return std::unexpected(std::string("the archive holds no entry"));
    if (!header_ok(rc)) return std::unexpected(reader_error(a->get(), "damaged archive"));
    if (archive_entry_is_data_encrypted(entry)) return std::unexpected(std::string("the entry is encrypted"));
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name != nullptr ? raw_name : "";

    auto h = std::make_unique<ZipEntryReader::Handle>();
    h->pending_rc = archive_read_data_block(a->get(), &h->pending_buf, &h->pending_size, &h->pending_offset);
    // A warning carries data and a verdict on it (a CRC or size mismatch
    // found at the end of a short entry); that belongs to the copy.
    if (h->pending_rc != ARCHIVE_OK && h->pending_rc != ARCHIVE_EOF && h->pending_rc != ARCHIVE_WARN)
        return std::unexpected(reader_error(a->get(), "cannot read the entry"));
    h->has_pending = true;
    h->a = std::move(*a);
    return ZipEntryReader(std::move(h), std::move(name));
}

ZipEntryReader::ZipEntryReader(std::unique_ptr<Handle> h, std::string name)
    : h_(std::move(h)), name_(std::move(name)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::expected<std::uint64_t, std::string> ZipEntryReader::copy_to(int fd) {
    if (!h_ || !h_->a) return std::unexpected(std::string("the entry was already read"));
    archive* a = h_->a.get();
    std::uint64_t written = 0;
    for (;;) {
        const void* buf = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int rc;
        if (h_->has_pending) {
            h_->has_pending = false;
            rc = h_->pending_rc;
            buf = h_->pending_buf;
            size = h_->pending_size;
            offset = h_->pending_offset;
        } else {
            rc = archive_read_data_block(a, &buf, &size, &offset);
        }
        if (rc == ARCHIVE_EOF) break;
        if (rc != ARCHIVE_OK) {
            std::string text = reader_error(a, "cannot read the entry");
            h_->a.reset();
            return std::unexpected(std::move(text));
        }
        // ZIP entries are never sparse; a gap would mean a reader we do not
        // understand, and a program with holes in it is no program.
        if (offset < 0 || static_cast<std::uint64_t>(offset) != written) {
            h_->a.reset();
            return std::unexpected(std::string("the entry's data is not contiguous"));
        }
        if (auto w = write_all(fd, static_cast<const char*>(buf), size); !w) {
            h_->a.reset();
            return std::unexpected(w.error());
        }
        written += size;
    }
    h_->a.reset();
    return written;
}

}  // namespace kc::platform
