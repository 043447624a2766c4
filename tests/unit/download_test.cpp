// The release download's HTTP layer against the loopback release host.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fixtures/release_fixture.h"
#include "platform/download.h"
#include "support/temp_dir.h"

namespace kc::platform {
namespace {

// One temporary folder and one loopback release server are shared by every test in the suite. The
// served root holds a file of 2u << 20 = 2097152 'k' bytes.
class Download : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<test::TempDir>("dl");
        std::filesystem::create_directories(dir_->path() / "root");
        ASSERT_TRUE(write_file(dir_->path() / "root" / "two-mib.bin", std::string(2u << 20, 'k')));
        server_ = std::make_unique<test::ReleaseServer>(dir_->path() / "root", dir_->path());
    }
    static void TearDownTestSuite() {
        // The server is stopped before the folder it serves from is deleted.
        server_.reset();
        dir_.reset();
    }
    static std::unique_ptr<test::TempDir> dir_;
    static std::unique_ptr<test::ReleaseServer> server_;
};

// Out-of-class definitions of the static members; they stay null outside the suite's set-up and
// tear-down.
std::unique_ptr<test::TempDir> Download::dir_;
std::unique_ptr<test::ReleaseServer> Download::server_;

TEST_F(Download, ABodyBeyondTheCapIsCutOff) {
    struct Case {
        std::string path;
        std::size_t cap;
        std::string message;
    };
    // An endless stream is cut while it arrives; a declared length beyond
    // the cap is refused before the body is read.
    const std::vector<Case> cases{
        {"/endless/x", std::size_t{1} << 20, "the response is larger than 1 MiB"},
        {"/two-mib.bin", (std::size_t{2} << 20) - 1, "the response is larger than 2097151 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HttpGetOptions options;
        options.max_body = c.cap;
        auto got = http_get(server_->origin() + c.path, options);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), c.message);
    }
    HttpGetOptions exact;
    // A cap exactly equal to the body size is accepted, so the limit is inclusive.
    exact.max_body = std::size_t{2} << 20;
    auto fits = http_get(server_->origin() + "/two-mib.bin", exact);
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->size(), std::size_t{2} << 20);
}

TEST_F(Download, TheStatusCodeIsNotExamined) {
    // A 404 response still counts as success, and its body is returned to the caller.
    auto got = http_get(server_->origin() + "/status/404/whatever");
    ASSERT_TRUE(got) << got.error();
    EXPECT_NE(got->find("<h1>404</h1>"), std::string::npos);
}

TEST_F(Download, SpeaksOnlyHttpAndHttps) {
    // Any scheme other than http and https fails with a "not supported" message.
    for (std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        SCOPED_TRACE(url);
        auto got = http_get(url);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().find("not supported"), std::string::npos) << got.error();
    }
}

}  // namespace
}  // namespace kc::platform
