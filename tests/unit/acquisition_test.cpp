// Getting the daemon program, against a real release host on loopback that
// serves archives built for the occasion.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon/acquisition.h"
#include "fixtures/release_fixture.h"
#include "platform/async_mutex.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace kc::daemon {
namespace {

namespace fs = std::filesystem;
using test::ArchiveCatalog;
using test::TempDir;

// Path of the archive below a release base: publish places files there and release_url appends it.
constexpr std::string_view release_path = "lbryio/lbry-sdk/releases/download/v0.113.0/lbrynet-linux.zip";

// Returns the permission bits including setuid, setgid and sticky, or 0 when stat fails, so a
// missing file never matches 0755.
unsigned mode_of(const fs::path& p) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Returns the sorted names in a directory. A missing directory gives an empty list, which the
// refusal cases count as nothing written.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A port that nothing listens on: bound, noted, closed.
int closed_port() {
    // Binding to port 0 lets the kernel choose a port, and closing the socket afterwards leaves
    // that port with no listener.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

// A workspace laid out as the manager's constructor lays it out.
struct Workspace {
    // dir is declared first, so it is constructed before base, whose initializer reads dir.path().
    TempDir dir{"ws"};
    fs::path base;
    DaemonManager dm;

    // Fills in the paths by hand and creates only the data and log directories. The program
    // directory is left absent, so each case decides its state.
    explicit Workspace(Endpoints endpoints, const fs::path& base_name = "app") : base(dir.path() / base_name) {
        dm.data_dir = base / "lbrynet-data";
        dm.config_path = dm.data_dir / "daemon_settings.yml";
        dm.logs_dir = base / "logs";
        dm.endpoints = std::move(endpoints);
        platform::create_dirs(dm.data_dir);
        platform::create_dirs(dm.logs_dir);
    }
    fs::path program_dir() const { return base / "lbrynet-bin"; }
    // The location where a downloaded program is expected to land.
    fs::path program() const { return program_dir() / "lbrynet"; }
};

// All cases share one archive catalog, site directory and release server. Each test gets its own
// runtime.
class Acquisition : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        catalog_ = &ArchiveCatalog::get();
        site_ = std::make_unique<TempDir>("site");
        // The server serves the site's root directory, where publish places the archives.
        server_ = std::make_unique<test::ReleaseServer>(site_->path() / "root", site_->path());
    }
    static void TearDownTestSuite() {
        server_.reset();
        site_.reset();
    }

    // Publishes an archive of the catalog under its own case directory, so
    // the request log tells the cases apart.
    static std::string publish(const std::string& case_name, const std::string& archive) {
        // For example, case "install-good-xz" lands at root/install-good-xz/ followed by
        // release_path.
        const fs::path target = site_->path() / "root" / case_name / release_path;
        fs::create_directories(target.parent_path());
        fs::copy_file(catalog_->archive(archive), target, fs::copy_options::overwrite_existing);
        return case_name;
    }

    // Endpoints whose release base is the server, behind an optional
    // behaviour prefix such as "/redirect/3".
    static Endpoints endpoints(const std::string& case_name, const std::string& digest_of,
                               DigestAlgorithm algorithm = DigestAlgorithm::Blake2b512,
                               const std::string& prefix = "") {
        // Each digest text sits in its own heap block, so the address stays fixed as the vector
        // grows.
        digests_.push_back(std::make_unique<std::string>(algorithm == DigestAlgorithm::Sha256
                                                             ? catalog_->sha256(digest_of)
                                                             : catalog_->blake2b(digest_of)));
        Endpoints e;
        // For example, origin + "/redirect/10" + "/redirects-10" routes the request through the
        // server's redirect behaviour before it reaches the case directory.
        e.release_base = server_->origin() + prefix + "/" + case_name;
        e.digest = {algorithm, *digests_.back()};
        return e;
    }

    static size_t requests_for(const std::string& case_name) {
        // Both slashes are part of the match, so "/remembered/" does not also count requests for
        // "remembered-deleted".
        return server_->requests_containing("/" + case_name + "/").size();
    }

    Result<fs::path> acquire(Workspace& ws) { return rt_.run_blocking(find_or_download_binary(ws.dm)); }

    static const ArchiveCatalog* catalog_;
    static std::unique_ptr<TempDir> site_;
    static std::unique_ptr<test::ReleaseServer> server_;
    // ExpectedDigest holds a view; the texts live as long as the suite.
    static std::vector<std::unique_ptr<std::string>> digests_;
    platform::Runtime rt_;
};

const ArchiveCatalog* Acquisition::catalog_ = nullptr;
std::unique_ptr<TempDir> Acquisition::site_;
std::unique_ptr<test::ReleaseServer> Acquisition::server_;
std::vector<std::unique_ptr<std::string>> Acquisition::digests_;

// The default Endpoints points at the public release host. A custom base gets the same release
// path after a single slash.
TEST(ReleaseAddress, IsTheReleasePathUnderTheBase) {
    EXPECT_EQ(release_url(Endpoints{}),
              "https://github.com/lbryio/lbry-sdk/releases/download/v0.113.0/lbrynet-linux.zip");
    Endpoints local;
    local.release_base = "http://127.0.0.1:8080/mirror";
    EXPECT_EQ(release_url(local), "http://127.0.0.1:8080/mirror/" + std::string(release_path));
}

TEST_F(Acquisition, InstallsTheSingleEntryOfEachCompressionMethod) {
    struct Case {
        std::string archive;
        DigestAlgorithm algorithm;
    };
    const std::vector<Case> cases{
        {"good-stored", DigestAlgorithm::Sha256},      {"good-deflate", DigestAlgorithm::Blake2b512},
        {"good-bzip2", DigestAlgorithm::Sha256},       {"good-lzma", DigestAlgorithm::Blake2b512},
        {"good-xz", DigestAlgorithm::Sha256},          {"good-zstd", DigestAlgorithm::Blake2b512},
        {"renamed", DigestAlgorithm::Blake2b512},
    };
    // Each archive is published under its own case directory, so the request counts stay per case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string name = publish("install-" + c.archive, c.archive);
        Workspace ws(endpoints(name, c.archive, c.algorithm));

        auto got = acquire(ws);

        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, ws.program());
        EXPECT_EQ(ws.dm.binary_path, ws.program());
        EXPECT_EQ(test::slurp(ws.program()), catalog_->payload);
        // The installed program is 0755 whatever its mode in the archive.
        EXPECT_EQ(mode_of(ws.program()), 0755u);
        // Nothing but the program: no partial file left beside it.
        EXPECT_EQ(listing(ws.program_dir()), std::vector<std::string>{"lbrynet"});
        // A single request means the archive was fetched once, with no retry.
        EXPECT_EQ(requests_for(name), 1u);
    }
}

TEST_F(Acquisition, RefusedDownloadsLeaveNoProgramBehind) {
    struct Case {
        std::string label;
        // The archive the host publishes and the one whose digest is expected are separate fields,
        // so a digest mismatch can be arranged.
        std::string archive;     // what the host publishes
        std::string digest_of;   // whose digest the workspace expects
        std::string prefix;      // host behaviour
        AppError::Kind kind;
        std::string message;     // expected part of the message
        bool exact = false;
    };
    using K = AppError::Kind;
    // An empty message with exact unset accepts any non-empty message, because find("") returns 0.
    // The "exact" cases compare the whole text.
    const std::vector<Case> cases{
        {"wrong-digest", "good-deflate", "good-stored", "", K::Download, "digest does not match"},
        {"html-404", "good-deflate", "good-deflate", "/status/404", K::Download, "digest does not match"},
        {"empty-body", "good-deflate", "good-deflate", "/empty", K::Download, "digest does not match"},
        {"dropped", "good-stored", "good-stored", "/drop", K::Download, ""},
        {"redirects-11", "good-deflate", "good-deflate", "/redirect/11", K::Download, "redirect"},
        {"two-entries", "two-entries", "two-entries", "", K::Extraction, "unexpected archive contents", true},
        {"no-entries", "no-entries", "no-entries", "", K::Extraction, "unexpected archive contents", true},
        {"not-a-zip", "not-a-zip", "not-a-zip", "", K::Extraction, ""},
        {"truncated", "truncated", "truncated", "", K::Extraction, ""},
        {"deflate64", "deflate64", "deflate64", "", K::Extraction, "Unsupported ZIP compression method"},
        {"encrypted", "encrypted", "encrypted", "", K::Extraction, "encrypted"},
        {"bad-crc", "bad-crc", "bad-crc", "", K::Io, "CRC"},
        {"bad-crc-small", "bad-crc-small", "bad-crc-small", "", K::Io, "CRC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = publish("refuse-" + c.label, c.archive);
        Workspace ws(endpoints(name, c.digest_of, DigestAlgorithm::Blake2b512, c.prefix));

        auto got = acquire(ws);

        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, c.kind) << got.error().display();
        if (c.exact) {
            EXPECT_EQ(got.error().message, c.message);
        } else {
            EXPECT_FALSE(got.error().message.empty());
            EXPECT_NE(got.error().message.find(c.message), std::string::npos) << got.error().display();
        }
        // binary_path stays unset after every refusal.
        EXPECT_FALSE(ws.dm.binary_path);
        EXPECT_EQ(listing(ws.program_dir()), std::vector<std::string>{}) << "nothing may be written";
        // At least one request, because the redirect cases make several.
        EXPECT_GE(requests_for(name), 1u);
    }
}

// Ten redirects succeed while eleven fail, which places the limit at ten.
TEST_F(Acquisition, FollowsAChainOfTenRedirects) {
    const std::string name = publish("redirects-10", "good-xz");
    Workspace ws(endpoints(name, "good-xz", DigestAlgorithm::Sha256, "/redirect/10"));

    auto got = acquire(ws);

    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(test::slurp(ws.program()), catalog_->payload);
    // The count is eleven: ten redirect hops plus the archive itself.
    EXPECT_EQ(requests_for(name), 11u);  // ten redirects and the archive
}

TEST_F(Acquisition, NothingListeningIsADownloadError) {
    Workspace ws(endpoints("unused", "good-deflate"));
    // The base is replaced after endpoints() has run, so only the digest from that call is kept.
    ws.dm.endpoints.release_base = "http://127.0.0.1:" + std::to_string(closed_port());

    auto got = acquire(ws);

    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, AppError::Kind::Download);
    EXPECT_EQ(listing(ws.program_dir()), std::vector<std::string>{});
}

// A file already at the program path is only made executable. It is neither downloaded nor checked
// against the digest.
TEST_F(Acquisition, ExistingProgramIsMadeExecutableWithoutAskingTheHost) {
    const std::string name = publish("existing", "good-deflate");
    Workspace ws(endpoints(name, "good-deflate"));
    ASSERT_TRUE(platform::create_dirs(ws.program_dir()));
    ASSERT_TRUE(platform::write_file(ws.program(), "#!/bin/sh\necho mine\n"));
    // The mode starts at 0640 so that the rise to 0755 is visible.
    ASSERT_EQ(::chmod(ws.program().c_str(), 0640), 0);

    auto got = acquire(ws);

    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, ws.program());
    EXPECT_EQ(ws.dm.binary_path, ws.program());
    EXPECT_EQ(mode_of(ws.program()), 0755u);
    EXPECT_EQ(test::slurp(ws.program()), "#!/bin/sh\necho mine\n");
    EXPECT_EQ(requests_for(name), 0u);
}

// A preset binary_path that exists is returned as it stands: it is not chmodded and the program
// directory is not created.
TEST_F(Acquisition, RememberedPathIsReturnedUntouchedEvenWhenNotExecutable) {
    const std::string name = publish("remembered", "good-deflate");
    Workspace ws(endpoints(name, "good-deflate"));
    const fs::path elsewhere = ws.dir / "somewhere-else";
    ASSERT_TRUE(platform::write_file(elsewhere, "not a program"));
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
    ws.dm.binary_path = elsewhere;

    auto got = acquire(ws);

    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, elsewhere);
    EXPECT_EQ(mode_of(elsewhere), 0600u);
    EXPECT_FALSE(fs::exists(ws.program_dir())) << "nothing else is done for a remembered path";
    EXPECT_EQ(requests_for(name), 0u);
}

// A preset path whose file is gone falls back to a download into the program directory, and
// binary_path is overwritten.
TEST_F(Acquisition, RememberedPathThatWasDeletedIsDownloadedAgain) {
    const std::string name = publish("remembered-deleted", "good-bzip2");
    Workspace ws(endpoints(name, "good-bzip2"));
    ws.dm.binary_path = ws.dir / "gone" / "lbrynet";

    auto got = acquire(ws);

    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, ws.program());
    EXPECT_EQ(ws.dm.binary_path, ws.program());
    EXPECT_EQ(test::slurp(ws.program()), catalog_->payload);
    EXPECT_EQ(requests_for(name), 1u);
}

TEST_F(Acquisition, ProgramDirectoryThatCannotHoldFilesIsAnIoError) {
    const std::string name = publish("unwritable", "good-deflate");
    Workspace ws(endpoints(name, "good-deflate"));
    // Tests run as root, so permissions would not stop a write: a regular
    // file where the directory should be does.
    ASSERT_TRUE(platform::write_file(ws.program_dir(), "in the way"));

    auto got = acquire(ws);

    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, AppError::Kind::Io);
    // The whole displayed text is the "IO error: " prefix followed by the system's message for
    // ENOTDIR.
    EXPECT_EQ(got.error().display(), "IO error: Not a directory");
    EXPECT_EQ(test::slurp(ws.program_dir()), "in the way");
    EXPECT_FALSE(ws.dm.binary_path);
}

// The link points at a target that does not exist.
TEST_F(Acquisition, ADanglingLinkAtTheProgramPathIsReplacedNotWrittenThrough) {
    const std::string name = publish("dangling", "good-deflate");
    Workspace ws(endpoints(name, "good-deflate"));
    ASSERT_TRUE(platform::create_dirs(ws.program_dir()));
    const fs::path target = ws.dir / "link-target";
    fs::create_symlink(target, ws.program());

    auto got = acquire(ws);

    ASSERT_TRUE(got) << got.error().display();
    EXPECT_FALSE(fs::is_symlink(ws.program()));
    EXPECT_EQ(test::slurp(ws.program()), catalog_->payload);
    // The target was never created, so the install replaced the link instead of writing through
    // it.
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(Acquisition, EnsureBinaryAnswersThePathAsTextAndDownloadsOnceForConcurrentCalls) {
    const std::string name = publish("ensure", "good-zstd");
    // The base name contains two bytes that are not valid UTF-8.
    Workspace ws(endpoints(name, "good-zstd"), fs::path("app-\xff\xfe"));
    // ensure_binary works on a manager behind an async mutex, so the workspace's manager is moved
    // into one.
    platform::AsyncMutex<DaemonManager> daemon(std::move(ws.dm));

    // Both start on the runtime at once; the second queues on the manager's
    // lock behind the first one's download.
    auto first = asio::co_spawn(rt_.io(), ensure_binary(daemon), asio::use_future);
    // The futures let the test block until both coroutines have delivered a result.
    auto second = asio::co_spawn(rt_.io(), ensure_binary(daemon), asio::use_future);
    const std::vector<Result<std::string>> both{first.get(), second.get()};

    // Each of the two raw bytes appears in the text as the three-byte sequence spelled out here.
    const std::string expected =
        platform::path_to_text(ws.dir.path()) + "/app-\xEF\xBF\xBD\xEF\xBF\xBD/lbrynet-bin/lbrynet";
    for (const auto& r : both) {
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(*r, expected);
    }
    // A single request shows that the second call used the program the first one installed.
    EXPECT_EQ(requests_for(name), 1u);
    EXPECT_EQ(daemon.unguarded().binary_path, ws.program());
    EXPECT_EQ(test::slurp(ws.program()), catalog_->payload);
}

TEST_F(Acquisition, EnsureBinaryFailureIsTheErrorItself) {
    const std::string name = publish("ensure-fail", "two-entries");
    Workspace ws(endpoints(name, "two-entries"));
    platform::AsyncMutex<DaemonManager> daemon(std::move(ws.dm));

    auto got = rt_.run_blocking(ensure_binary(daemon));

    ASSERT_FALSE(got);
    // display() puts the kind's label, "Extraction failed: ", before the message.
    EXPECT_EQ(got.error().display(), "Extraction failed: unexpected archive contents");
}

// A separate suite with its own test CA and a server that holds one archive, at the root with no
// case directory.
class AcquisitionOverTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<TempDir>("tls");
        ca_ = std::make_unique<test::TestCa>(test::TestCa::make(dir_->path()));
        const fs::path target = dir_->path() / "root" / release_path;
        fs::create_directories(target.parent_path());
        fs::copy_file(ArchiveCatalog::get().archive("good-deflate"), target);
        // The server is given the CA, and the certificate cases below rely on its origin being
        // reached over TLS.
        server_ = std::make_unique<test::ReleaseServer>(dir_->path() / "root", dir_->path(), ca_.get());
    }
    static void TearDownTestSuite() {
        server_.reset();
        ca_.reset();
        dir_.reset();
    }

    static std::unique_ptr<TempDir> dir_;
    static std::unique_ptr<test::TestCa> ca_;
    static std::unique_ptr<test::ReleaseServer> server_;
    platform::Runtime rt_;
};

std::unique_ptr<TempDir> AcquisitionOverTls::dir_;
std::unique_ptr<test::TestCa> AcquisitionOverTls::ca_;
std::unique_ptr<test::ReleaseServer> AcquisitionOverTls::server_;

TEST_F(AcquisitionOverTls, VerifiesTheHostCertificate) {
    const std::string digest = ArchiveCatalog::get().blake2b("good-deflate");
    struct Case {
        std::string label;
        bool trust_test_ca;
        bool installs;
    };
    // Only the trusted case names the CA file, so in the other case the host's certificate chains
    // to an authority the client does not know.
    for (const auto& c : {Case{"trusted", true, true}, Case{"unknown-authority", false, false}}) {
        SCOPED_TRACE(c.label);
        Endpoints e;
        e.release_base = server_->origin();
        e.digest = {DigestAlgorithm::Blake2b512, digest};
        if (c.trust_test_ca) e.release_ca_file = ca_->ca_pem.string();
        Workspace ws(e);

        auto got = rt_.run_blocking(find_or_download_binary(ws.dm));

        if (c.installs) {
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(test::slurp(ws.program()), ArchiveCatalog::get().payload);
            EXPECT_EQ(mode_of(ws.program()), 0755u);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().kind, AppError::Kind::Download);
            // The refusal is a Download error that mentions the certificate, and nothing is
            // written.
            EXPECT_NE(got.error().message.find("certificate"), std::string::npos) << got.error().display();
            EXPECT_EQ(listing(ws.program_dir()), std::vector<std::string>{});
        }
    }
}

}  // namespace
}  // namespace kc::daemon
