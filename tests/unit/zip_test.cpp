/*
 * Checks ZipArchive against named archives from the shared catalog: open parses an in-memory byte
 * string and fails with a text error, entry_count comes from the central directory, and
 * open_first_entry yields an entry whose name() is the stored path and whose copy_to streams the
 * decompressed bytes into a file descriptor. The entry must be opened from an archive that is
 * still alive, and each entry is copied once; write errors come back in the system's wording.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/release_fixture.h"
#include "platform/zip.h"
#include "support/temp_dir.h"

namespace kc::platform {
namespace {

TEST(Zip, CountsEntriesFromTheCentralDirectory) {
    struct Case {
        std::string archive;
        std::size_t entries;
    };
    // Each case names an archive in the catalog and the number of entries its central directory
    // lists, including one that lists none.
    const std::vector<Case> cases{{"good-deflate", 1}, {"renamed", 1}, {"two-entries", 2}, {"no-entries", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string bytes = test::slurp(test::ArchiveCatalog::get().archive(c.archive));
        auto zip = ZipArchive::open(bytes);
        ASSERT_TRUE(zip) << zip.error();
        EXPECT_EQ(zip->entry_count(), c.entries);
    }
}

TEST(Zip, RefusesWhatIsNotAReadableArchive) {
    for (std::string name : {"not-a-zip", "truncated"}) {
        SCOPED_TRACE(name);
        const std::string bytes = test::slurp(test::ArchiveCatalog::get().archive(name));
        auto zip = ZipArchive::open(bytes);
        ASSERT_FALSE(zip);
        EXPECT_FALSE(zip.error().empty());
    }
    // An empty byte view is refused as well.
    EXPECT_FALSE(ZipArchive::open(std::string_view()));
}

TEST(Zip, StreamsTheFirstEntryAndReportsItsName) {
    test::TempDir dir;
    const std::string bytes = test::slurp(test::ArchiveCatalog::get().archive("renamed"));
    auto zip = ZipArchive::open(bytes);
    ASSERT_TRUE(zip) << zip.error();
    auto entry = zip->open_first_entry();
    ASSERT_TRUE(entry) << entry.error();
    // The name keeps the folder prefix exactly as stored in the archive.
    EXPECT_EQ(entry->name(), "dist/lbrynet-0.113.0-linux");

    const auto out = dir / "out";
    // O_EXCL makes sure the output is a new, empty file.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto copied = entry->copy_to(fd);
    ::close(fd);
    ASSERT_TRUE(copied) << copied.error();
    // copy_to returns the number of bytes written, and the file's contents equal the catalog's
    // payload.
    EXPECT_EQ(*copied, test::ArchiveCatalog::get().payload.size());
    EXPECT_EQ(test::slurp(out), test::ArchiveCatalog::get().payload);
    EXPECT_FALSE(entry->copy_to(fd)) << "an entry is read once";
}

TEST(Zip, AFailedWriteIsReportedInTheSystemsWords) {
    test::TempDir dir;
    const std::string bytes = test::slurp(test::ArchiveCatalog::get().archive("good-stored"));
    auto zip = ZipArchive::open(bytes);
    ASSERT_TRUE(zip) << zip.error();
    auto entry = zip->open_first_entry();
    ASSERT_TRUE(entry) << entry.error();
    ASSERT_TRUE(platform::write_file(dir / "ro", ""));
    // The descriptor is opened read-only, so writing the entry's bytes fails with EBADF.
    int fd = ::open((dir / "ro").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto copied = entry->copy_to(fd);
    ::close(fd);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), "Bad file descriptor");
}

}  // namespace
}  // namespace kc::platform
