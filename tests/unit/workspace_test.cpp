// The daemon workspace: its folders, daemon_settings.yml and open_folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/folders.h"
#include "daemon/manager.h"
#include "daemon/workspace.h"
#include "platform/async_mutex.h"
#include "platform/files.h"
#include "platform/opener.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kc::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads a whole file, or returns a marker carrying the error message, so a failed read shows up
// inside the assertion output instead of ending the test early.
std::string slurp(const fs::path& p) {
    auto r = platform::read_file(p);
    return r ? *r : "<unreadable: " + r.error().message() + ">";
}

// Fixtures live under the workspace subfolder of the folder named by KESTROW_FIXTURES_DIR, which
// the build defines.
std::string fixture(const std::string& name) {
    return slurp(fs::path(KESTROW_FIXTURES_DIR) / "workspace" / name);
}

// The fixture for /data/lbrynet-data with its download_directory line
// replaced; the replaced text must be there exactly once.
std::string fixture_with_download_dir(const std::string& name, const std::string& quoted_value) {
    std::string text = fixture(name);
    const std::string line = "download_directory: \"/data/lbrynet-data/downloads\"\n";
    const auto at = text.find(line);
    // The first expectation reports a fixture that lacks the line, and the second searches again
    // from one byte past the match, so a second copy of the line fails the test.
    EXPECT_NE(at, std::string::npos);
    EXPECT_EQ(text.find(line, at + 1), std::string::npos);
    // When the line is missing the text comes back unchanged, and the failure has already been
    // recorded just above.
    if (at != std::string::npos) text.replace(at, line.size(), "download_directory: \"" + quoted_value + "\"\n");
    return text;
}

// Splits on line feeds and adds no empty trailing element: "a\nb\n" yields {"a", "b"} and start
// ends at 4, the text's size, while "a\nb" yields only {"a"} and fails the check below.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "the text must end with a line feed";
    return lines;
}

// Counts only the direct children of the folder, not whole subtrees, so tests can assert that
// nothing extra was left beside the expected entries.
std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

// A DaemonManager whose data directory names any path, with the file written
// into a real temporary folder.
DaemonManager manager_writing_into(const fs::path& data_dir, const fs::path& config_dir) {
    // The fields are set directly instead of going through create, so no folders are made; only
    // config_dir has to exist for write_config to succeed.
    DaemonManager m;
    m.data_dir = data_dir;
    m.config_path = config_dir / "daemon_settings.yml";
    m.logs_dir = config_dir / "logs";
    return m;
}

// exit_status stays -1 when the pipe or the spawn fails, or when the child did not exit normally,
// for example after being killed by a signal.
struct ProgramRun {
    int exit_status = -1;
    std::string output;
};

// Runs argv[0] without a PATH search and collects only its standard output; standard error is left
// as it is.
ProgramRun run_program(const std::vector<std::string>& argv) {
    ProgramRun run;
    int fds[2];
    // Both pipe ends close on exec; the duplicate placed on descriptor 1 in the child does not
    // carry that flag, so the child still writes there.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return run;
    }
    char buf[4096];
    // Appends until read returns 0 at end of file or -1 on an error, whichever comes first.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The configuration file as the daemon's own YAML library reads it.
nlohmann::json read_like_the_daemon(const fs::path& config) {
    // The YAML is parsed with yaml.safe_load in Python and printed back as JSON, so the test sees
    // the values exactly as that reader decodes them.
    auto run = run_program({"/usr/bin/python3", "-c",
                            "import json, sys, yaml\n"
                            "print(json.dumps(yaml.safe_load(open(sys.argv[1], encoding='utf-8'))))",
                            config.string()});
    EXPECT_EQ(run.exit_status, 0) << run.output;
    // Parsing with exceptions turned off yields a discarded value on bad output, so callers check
    // is_object instead of catching a throw.
    return nlohmann::json::parse(run.output, nullptr, false);
}

// ---------------------------------------------------------------- construction

TEST(DaemonManagerCreate, LaysOutTheWorkspace) {
    test::TempDir base;
    DaemonManager m = DaemonManager::create(base.path());
    EXPECT_EQ(m.data_dir, base / "lbrynet-data");
    EXPECT_EQ(m.logs_dir, base / "logs");
    EXPECT_EQ(m.config_path, base / "lbrynet-data" / "daemon_settings.yml");
    EXPECT_TRUE(fs::is_directory(m.data_dir));
    EXPECT_TRUE(fs::is_directory(m.logs_dir));
    EXPECT_FALSE(m.child.has_value());
    EXPECT_FALSE(m.binary_path.has_value());
    EXPECT_FALSE(m.allowed_origin.has_value());
    EXPECT_FALSE(fs::exists(m.config_path));  // written only before a launch
    // Exactly the two folders appear under the base; the settings file is not written here.
    EXPECT_EQ(entries_in(base.path()), 2u);

    // Again over an existing workspace: nothing is lost.
    ASSERT_TRUE(platform::write_file(m.logs_dir / "keep", "x"));
    // Calling create a second time over existing folders keeps their contents.
    DaemonManager again = DaemonManager::create(base.path());
    EXPECT_EQ(slurp(again.logs_dir / "keep"), "x");
}

TEST(DaemonManagerCreate, CreatesMissingParentsAndAsksForMode777) {
    test::TempDir dir;
    // With umask 0 a folder created with mode 0777 shows all permission bits; with 022 the same
    // request shows 0755, which is what the usual value below is.
    const mode_t old_mask = ::umask(0);
    DaemonManager open_mask = DaemonManager::create(dir / "a" / "b");
    ::umask(022);
    DaemonManager usual_mask = DaemonManager::create(dir / "c");
    ::umask(old_mask);
    EXPECT_EQ(fs::status(open_mask.data_dir).permissions(), fs::perms::all);
    EXPECT_EQ(fs::status(open_mask.logs_dir).permissions(), fs::perms::all);
    // The missing parent "a" is created with the same requested mode as the folders themselves.
    EXPECT_EQ(fs::status(dir / "a").permissions(), fs::perms::all);
    const auto usual = fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write);
    EXPECT_EQ(fs::status(usual_mask.data_dir).permissions(), usual);
    EXPECT_EQ(fs::status(usual_mask.logs_dir).permissions(), usual);
}

TEST(DaemonManagerCreate, SucceedsWhenTheFoldersCannotBeMade) {
    test::TempDir dir;
    ASSERT_TRUE(platform::write_file(dir / "file", "a regular file"));
    // The base lies under a regular file, so no folder can be created there, yet create still
    // returns a manager whose paths are filled in.
    DaemonManager m = DaemonManager::create(dir / "file" / "base");
    EXPECT_EQ(m.data_dir, dir / "file" / "base" / "lbrynet-data");
    EXPECT_FALSE(fs::exists(m.data_dir));
    EXPECT_FALSE(fs::exists(m.logs_dir));
    auto r = m.write_config(true);
    ASSERT_FALSE(r.has_value());
    // The error surfaces only when something is written, and its display text is the system's
    // wording for ENOTDIR.
    EXPECT_EQ(r.error().display(), "IO error: Not a directory");
}

TEST(DaemonManagerCreate, KeepsTheEndpointsItIsGiven) {
    test::TempDir dir;
    Endpoints e;
    e.api_port = 40123;
    e.release_base = "http://127.0.0.1:40124";
    DaemonManager m = DaemonManager::create(dir.path(), e);
    EXPECT_EQ(m.endpoints.api_port, 40123);
    EXPECT_EQ(m.endpoints.release_base, "http://127.0.0.1:40124");
}

// ---------------------------------------------------------------- the text

TEST(ConfigText, MatchesTheExpectedFilesForBothFlags) {
    // The generated text is compared byte for byte against the fixture files for both values of
    // the flag.
    EXPECT_EQ(config_text("/data/lbrynet-data", true), fixture("daemon_settings.allowed.yml"));
    EXPECT_EQ(config_text("/data/lbrynet-data", false), fixture("daemon_settings.disabled.yml"));
}

TEST(ConfigText, HasTheOriginLineServerLinesAndEmptyLinesInPlace) {
    struct Case {
        bool allow;
        std::string origin_line;
        // For example, allowed_origin: "*" is 19 characters, so with its line feed it takes 20
        // bytes.
        std::size_t origin_bytes;  // with its line feed
    };
    const std::vector<Case> cases{
        {true, R"(allowed_origin: "*")", 20},
        {false, R"(# allowed_origin: "*"   # (disabled) enable 'Allow Kestrow browser extension access' for CORS)", 94},
    };
    for (const auto& c : cases) {
        const std::string text = config_text("/data/lbrynet-data", c.allow);
        const auto lines = lines_of(text);
        // Both variants have the same 19 lines, so only the origin line differs between them.
        ASSERT_EQ(lines.size(), 19u);
        EXPECT_EQ(lines[3], "api: 127.0.0.1:5279");
        EXPECT_EQ(lines[7], "- spv11.lbry.com:50001");
        EXPECT_EQ(lines[8], "- spv12.lbry.com:50001");
        EXPECT_EQ(lines[9], "");
        EXPECT_EQ(lines[10], c.origin_line);
        EXPECT_EQ(lines[10].size() + 1, c.origin_bytes);
        EXPECT_EQ(lines[11], "");
        EXPECT_EQ(lines[12], "");
        EXPECT_EQ(lines[15], R"(download_directory: "/data/lbrynet-data/downloads")");
        // The text uses bare line feeds and starts without a byte order mark.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
    }
}

TEST(ConfigText, NamesTheApiAddressItIsGiven) {
    const auto lines = lines_of(config_text("/d", true, "127.0.0.1", 40123));
    EXPECT_EQ(lines[3], "api: 127.0.0.1:40123");
}

TEST(YamlDoubleQuoted, EscapesOnlyWhatTheReaderNeeds) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // Printable multi-byte UTF-8 and YAML punctuation pass through unchanged; only the quote, the
    // backslash, controls, the line and paragraph separators and the two noncharacters get
    // escapes.
    const std::vector<Case> cases{
        {"/home/ann/.local/share/com.kestrow.companion/lbrynet-data", "/home/ann/.local/share/com.kestrow.companion/lbrynet-data"},
        {"/data/caf\xC3\xA9 \xF0\x9F\x90\xA6 \xEF\xBF\xBD/'single' #hash: colon", "/data/caf\xC3\xA9 \xF0\x9F\x90\xA6 \xEF\xBF\xBD/'single' #hash: colon"},
        {"/data/say \"hi\"", R"(/data/say \"hi\")"},
        {"/data/back\\slash", R"(/data/back\\slash)"},
        {"a\tb\nc\rd", R"(a\tb\nc\rd)"},
        {std::string("nul\0soh\x01" "del\x7F", 12), R"(nul\x00soh\x01del\x7F)"},
        {"nel\xC2\x85" "c1\xC2\x9F" "nbsp\xC2\xA0", "nel\\x85c1\\x9Fnbsp\xC2\xA0"},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", R"(ls\u2028ps\u2029)"},
        {"nonchar\xEF\xBF\xBE\xEF\xBF\xBF", R"(nonchar\uFFFE\uFFFF)"},
    };
    for (const auto& c : cases) EXPECT_EQ(yaml_double_quoted(c.text), c.quoted) << c.text;
}

// ---------------------------------------------------------------- writing

TEST(WriteConfig, WritesTheExpectedBytes) {
    test::TempDir dir;
    struct Case {
        const char* name;
        fs::path data_dir;
        bool allow;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"allowed", "/data/lbrynet-data", true, fixture("daemon_settings.allowed.yml")},
        {"disabled", "/data/lbrynet-data", false, fixture("daemon_settings.disabled.yml")},
        {"not UTF-8", "/data/caf\xE9-\xFF\xFE/lbrynet-data", true,
         fixture_with_download_dir("daemon_settings.allowed.yml",
                                   "/data/caf\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD/lbrynet-data/downloads")},
        {"a quote", "/data/say \"hi\"/lbrynet-data", false,
         fixture_with_download_dir("daemon_settings.disabled.yml", R"(/data/say \"hi\"/lbrynet-data/downloads)")},
        {"a backslash", "/data/back\\slash/lbrynet-data", true,
         fixture_with_download_dir("daemon_settings.allowed.yml", R"(/data/back\\slash/lbrynet-data/downloads)")},
    };
    for (const auto& c : cases) {
        DaemonManager m = manager_writing_into(c.data_dir, dir.path());
        ASSERT_TRUE(m.write_config(c.allow)) << c.name;
        EXPECT_EQ(slurp(m.config_path), c.expected) << c.name;
    }
}

TEST(WriteConfig, WritesIntoARealWorkspaceAndKeepsOnlyTheLastText) {
    test::TempDir base;
    // The workspace name holds a byte that is not UTF-8 and a double quote, so the path goes
    // through both conversion and escaping.
    DaemonManager m = DaemonManager::create(base / "caf\xE9 \"x\"");
    ASSERT_TRUE(m.write_config(true));
    // The file is padded to be longer than any generated text, so the next write must replace it
    // completely instead of overwriting only its start.
    ASSERT_TRUE(platform::write_file(m.config_path, slurp(m.config_path) + std::string(4096, '#')));  // a longer file
    ASSERT_TRUE(m.write_config(false));
    EXPECT_EQ(slurp(m.config_path), config_text(m.data_dir, false));
    EXPECT_NE(slurp(m.config_path).find("# allowed_origin"), std::string::npos);
    EXPECT_EQ(entries_in(m.data_dir), 1u);  // no temporary file
}

TEST(WriteConfig, TheDaemonsYamlReaderGetsBackTheExactDataDirectory) {
    test::TempDir dir;
    const std::vector<fs::path> data_dirs{
        "/data/lbrynet-data",
        "/data/say \"hi\"/lbrynet-data",
        "/data/back\\slash\\/lbrynet-data",
        "/data/two\nlines\ttab\rcr/lbrynet-data",
        std::string("/data/ctl\x01\x1F\x7F/lbrynet-data"),
        "/data/nel\xC2\x85ls\xE2\x80\xA8nc\xEF\xBF\xBE/lbrynet-data",
        "/data/not utf-8 \xE9\xFF/lbrynet-data",
        "/data/# not a comment: \"a\": [b, {c}] & *d !e/lbrynet-data",
    };
    for (bool allow : {true, false}) {
        for (const auto& data_dir : data_dirs) {
            DaemonManager m = manager_writing_into(data_dir, dir.path());
            ASSERT_TRUE(m.write_config(allow));
            const auto config = read_like_the_daemon(m.config_path);
            ASSERT_TRUE(config.is_object()) << platform::path_to_text(data_dir);
            // The expected value goes through path_to_text, so for a path that is not UTF-8 the
            // reader must get back that converted text, not the raw bytes.
            EXPECT_EQ(config.value("download_directory", ""), platform::path_to_text(data_dir) + "/downloads");
            EXPECT_EQ(config.value("api", ""), "127.0.0.1:5279");
            EXPECT_EQ(config["lbryum_servers"], nlohmann::json({"spv11.lbry.com:50001", "spv12.lbry.com:50001"}));
            // Each default is chosen to differ from the expected value, so a key missing from the
            // file fails the check instead of passing by accident.
            EXPECT_EQ(config.value("save_files", true), false);
            EXPECT_EQ(config.value("blob_lru_cache_size", 0), 100);
            EXPECT_EQ(config.value("max_connections_per_download", 0), 8);
            EXPECT_EQ(config.value("concurrent_blob_downloads", 0), 2);
            if (allow) EXPECT_EQ(config.value("allowed_origin", ""), "*");
            else EXPECT_FALSE(config.contains("allowed_origin"));
            // Eight keys with the origin and seven without, so no stray key appears in the file,
            // for instance from a misread comment line.
            EXPECT_EQ(config.size(), allow ? 8u : 7u);
        }
    }
}

TEST(WriteConfig, FailsWithIoWhenTheDataDirectoryIsGoneAndCreatesNothing) {
    test::TempDir base;
    DaemonManager m = DaemonManager::create(base.path());
    // With the data folder removed, write_config does not create it again and fails with ENOENT
    // instead.
    fs::remove_all(m.data_dir);
    auto r = m.write_config(true);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AppError::Kind::Io);
    EXPECT_EQ(r.error().display(), "IO error: No such file or directory");
    EXPECT_FALSE(fs::exists(m.data_dir));
    // Only the logs folder is left under the base after the failed write.
    EXPECT_EQ(entries_in(base.path()), 1u);  // only logs
}

TEST(WriteConfig, FailsWithIoWhenTheFileIsAFolder) {
    test::TempDir base;
    DaemonManager m = DaemonManager::create(base.path());
    // A folder sitting at the settings path makes the write fail with EISDIR.
    fs::create_directory(m.config_path);
    auto r = m.write_config(false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "IO error: Is a directory");
}

// ---------------------------------------------------------------- open_folder

struct Recorder {
    // The mutex guards the list because the opener may be called from another thread; the returned
    // callback captures this, so the Recorder must outlive every call.
    std::mutex mutex;
    std::vector<std::string> opened;
    Opener opener() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            opened.push_back(text);
        };
    }
};

TEST(OpenFolder, LogsExactlyIsTheLogsFolderAndEverythingElseTheDataFolder) {
    test::TempDir base;
    DaemonManager m = DaemonManager::create(base.path());
    struct Case {
        std::string which;
        fs::path expected;
    };
    // Only the exact bytes "logs" select the logs folder; case changes, blanks, a line feed, an
    // embedded NUL, a relative path and any other name all fall back to the data folder.
    const std::vector<Case> cases{
        {"logs", m.logs_dir}, {"data", m.data_dir},  {"", m.data_dir},        {"LOGS", m.data_dir},
        {"Logs", m.data_dir}, {"logs ", m.data_dir}, {" logs", m.data_dir},   {"logs\n", m.data_dir},
        {std::string("logs\0", 5), m.data_dir},      {"../../etc", m.data_dir}, {"lbrynet-bin", m.data_dir},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(folder_for(m, c.which), c.expected) << c.which;
        Recorder rec;
        // Each call hands the opener exactly one string, the chosen folder's path as text.
        open_folder(m, c.which, rec.opener());
        EXPECT_EQ(rec.opened, std::vector<std::string>{platform::path_to_text(c.expected)}) << c.which;
    }
}

TEST(OpenFolder, CreatesAMissingFolderAgainBeforeOpeningIt) {
    test::TempDir base;
    DaemonManager m = DaemonManager::create(base.path());
    for (const auto& [which, dir] : {std::pair<std::string, fs::path>{"logs", m.logs_dir}, {"data", m.data_dir}}) {
        // The folder is deleted first, so the opener only receives it after open_folder has
        // created it again.
        fs::remove_all(dir);
        Recorder rec;
        open_folder(m, which, rec.opener());
        EXPECT_TRUE(fs::is_directory(dir)) << which;
        EXPECT_EQ(rec.opened, std::vector<std::string>{dir.string()});
    }
}

TEST(OpenFolder, HandsOverAPathThatIsNotUtf8AsText) {
    test::TempDir dir;
    DaemonManager m = DaemonManager::create(dir / "caf\xE9");
    ASSERT_TRUE(fs::is_directory(m.logs_dir));
    Recorder rec;
    open_folder(m, "logs", rec.opener());
    ASSERT_EQ(rec.opened.size(), 1u);
    // The byte that is not UTF-8 reaches the opener as the replacement character, while the rest
    // of the path is unchanged.
    EXPECT_EQ(rec.opened[0], dir.path().string() + "/caf\xEF\xBF\xBD/logs");
}

TEST(OpenFolder, NeverFailsWhenTheFolderCannotBeMade) {
    test::TempDir dir;
    ASSERT_TRUE(platform::write_file(dir / "file", "x"));
    // The logs folder cannot be made under a regular file, yet the opener is still called once
    // with its path.
    DaemonManager m = DaemonManager::create(dir / "file");
    Recorder rec;
    open_folder(m, "logs", rec.opener());
    EXPECT_EQ(rec.opened, std::vector<std::string>{(dir / "file" / "logs").string()});
}

TEST(OpenFolder, TheCommandWaitsForTheLockAndOpensAfterIt) {
    test::TempDir base;
    platform::Runtime rt;
    platform::AsyncMutex<DaemonManager> daemon(DaemonManager::create(base.path()));
    Recorder rec;
    std::vector<std::string> order;
    rt.run_blocking([&]() -> platform::Task<void> {
        auto held = co_await daemon.lock();
        // The guard is moved into the spawned task, so the lock stays held while the outer
        // coroutine goes on to call open_folder.
        rt.spawn([&, g = std::move(held)]() mutable -> platform::Task<void> {
            co_await platform::sleep_for(50ms);  // a long operation on the workspace
            // The holder records how many opens happened before it unlocked; a count of 0 shows
            // that open_folder waited for the lock.
            order.push_back("holder done, opened " + std::to_string(rec.opened.size()));
            g.unlock();
        });
        // This overload takes the locked manager and must acquire the lock itself before choosing
        // and opening a folder.
        co_await open_folder(daemon, "logs", rec.opener());
        order.push_back("open_folder done");
    }());
    EXPECT_EQ(order, (std::vector<std::string>{"holder done, opened 0", "open_folder done"}));
    EXPECT_EQ(rec.opened, std::vector<std::string>{(base / "logs").string()});
}

// ---------------------------------------------------------------- the real opener

// GIO reads its handler configuration once per process, from the XDG
// variables. This sandbox has exactly one handler: a script that appends
// what it was asked to open to a log. Nothing of the desktop is involved, and
// no session bus is reachable.
struct GioSandbox {
    test::TempDir dir{"gio"};
    // Declared after dir, so it is initialized once dir already holds its path.
    fs::path log = dir / "opened.log";

    GioSandbox() {
        const fs::path data = dir / "data", config = dir / "config", empty = dir / "empty";
        fs::create_directories(data / "applications");
        fs::create_directories(config);
        fs::create_directories(empty);
        const fs::path script = dir / "record-open";
        // The script appends its first argument and a line feed to the log, one line for each
        // open.
        platform::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
        // Owner read, write and execute only, which lets the desktop entry run the script
        // directly.
        fs::permissions(script, fs::perms::owner_all);
        platform::write_file(data / "applications" / "kestrow-test-recorder.desktop",
                             "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                             "Exec=" + script.string() + " %u\n"
                             "MimeType=inode/directory;x-scheme-handler/x-kestrow-test;\n");
        // The defaults file maps both types to the recorder. The variables set below restrict
        // GIO's search to these folders and point the session bus at a socket that does not exist.
        platform::write_file(config / "mimeapps.list",
                             "[Default Applications]\n"
                             "inode/directory=kestrow-test-recorder.desktop\n"
                             "x-scheme-handler/x-kestrow-test=kestrow-test-recorder.desktop\n");
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    }

    // Waits (within a generous bound) until the handler has logged `n` lines.
    std::vector<std::string> wait_for_lines(std::size_t n) {
        // Ten seconds bounds the wait so a handler that never runs ends the test instead of
        // hanging it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::vector<std::string> lines;
        for (;;) {
            lines.clear();
            // The log exists only after the first open, so a missing file counts as zero lines.
            if (fs::exists(log)) lines = lines_of(slurp(log));
            // Asking for 0 lines returns at once with the current contents, which the tests use to
            // take a count before acting.
            if (lines.size() >= n || std::chrono::steady_clock::now() > deadline) return lines;
            std::this_thread::sleep_for(20ms);
        }
    }
};

GioSandbox& gio_sandbox() {
    // Built on first use and never deleted, so the variables are set before any GIO call and the
    // sandbox folder stays for the rest of the process.
    static GioSandbox* sandbox = new GioSandbox;  // before the first GIO call, for the whole process
    return *sandbox;
}

TEST(OpenWithDefaultHandler, OpensTheFolderWithTheDesktopsHandler) {
    GioSandbox& gio = gio_sandbox();
    // Earlier tests in the same process may already have logged lines, so only lines after this
    // count are checked.
    const std::size_t before = gio.wait_for_lines(0).size();
    test::TempDir base;
    // Characters a URI must encode: a blank, a percent sign that would read
    // as an escape, a '#' and a '?' that would start a fragment or query.
    const fs::path workspace = base / "work space %41 #x?y";
    DaemonManager m = DaemonManager::create(workspace);
    // Removing the logs folder makes open_folder create it again before handing it over.
    fs::remove_all(m.logs_dir);

    platform::Runtime rt;
    platform::AsyncMutex<DaemonManager> daemon(std::move(m));
    // This time open_folder uses the real opener, which passes the path to GIO instead of
    // recording it.
    rt.run_blocking(open_folder(daemon, "logs", platform::open_with_default_handler));

    auto lines = gio.wait_for_lines(before + 1);
    ASSERT_EQ(lines.size(), before + 1);
    // GIO hands a local file to the handler as its path: the one that went
    // in comes out, so the URI in between was exact.
    EXPECT_EQ(lines.back(), (workspace / "logs").string());
    EXPECT_TRUE(fs::is_directory(workspace / "logs"));
}

TEST(OpenWithDefaultHandler, PassesAUriWithASchemeAsItIs) {
    GioSandbox& gio = gio_sandbox();
    const std::size_t before = gio.wait_for_lines(0).size();
    // A target with a scheme reaches the scheme's handler with its path and query unchanged.
    platform::open_with_default_handler("x-kestrow-test:hello/world?q=1");
    auto lines = gio.wait_for_lines(before + 1);
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_EQ(lines.back(), "x-kestrow-test:hello/world?q=1");
}

TEST(OpenWithDefaultHandler, ReturnsQuietlyWhenNothingCanOpenIt) {
    GioSandbox& gio = gio_sandbox();
    const std::size_t before = gio.wait_for_lines(0).size();
    test::TempDir dir;
    ASSERT_TRUE(platform::write_file(dir / "plain.txt", "text"));
    const auto start = std::chrono::steady_clock::now();
    // None of these has a handler in the sandbox: an unknown scheme, a text file, a missing path,
    // an empty string, a relative path and bytes that are not UTF-8.
    for (const std::string& target : {std::string("x-kestrow-nohandler:abc"), (dir / "plain.txt").string(),
                                      (dir / "does-not-exist").string(), std::string(""), std::string("relative/path"),
                                      std::string("/tmp/not utf-8 \xFF\xFE")}) {
        platform::open_with_default_handler(target);
    }
    // Six failed attempts together must not stall the test, whatever GIO does internally.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The pause gives any handler that did start time to write its line before the count is taken.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gio.wait_for_lines(0).size(), before);  // none of them reached the handler
}

}  // namespace
}  // namespace kc::daemon
