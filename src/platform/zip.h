// Reading a ZIP archive held in memory, through libarchive's seekable ZIP
// reader, so the central directory (not a scan of local headers) says what
// the archive holds.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct archive;

namespace kc::platform {

class ZipEntryReader;

class ZipArchive {
public:
    // Reads the central directory and every entry's header. The error is the
    // reader's own description (not a ZIP file, damaged directory, ...). The
    // bytes are not copied and must outlive the archive and its readers.
    static std::expected<ZipArchive, std::string> open(std::string_view bytes);

    // Files and directories alike.
    std::size_t entry_count() const { return count_; }

    // Opens the first entry and decompresses its first block, so an entry
    // that cannot be read at all (encrypted, a compression method the
    // reader lacks) is refused here, before anything is written anywhere.
    std::expected<ZipEntryReader, std::string> open_first_entry() const;

private:
    ZipArchive(std::string_view bytes, std::size_t count) : bytes_(bytes), count_(count) {}
    std::string_view bytes_;
    std::size_t count_;
};

class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // The entry's name inside the archive, as stored.
    const std::string& name() const { return name_; }

    // Writes the entry's decompressed bytes to fd in one pass and returns how
    // many there were. The reader checks the CRC-32 and the size recorded in
    // the archive at the end; a mismatch, a decompression error or a failed
    // write is the error, worded by the reader or the operating system.
    std::expected<std::uint64_t, std::string> copy_to(int fd);

private:
    friend class ZipArchive;
    struct Handle;
    ZipEntryReader(std::unique_ptr<Handle> h, std::string name);
    std::unique_ptr<Handle> h_;
    std::string name_;
};

}  // namespace kc::platform
