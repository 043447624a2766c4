// The login-autostart entry: its exact bytes, where it goes, its removal, and
// that real desktop tools accept it and launch the right program from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/paths.h"
#include "settings/autostart.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kc::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives back the file's contents, or a marker text holding the read error. A failed read then
// shows up inside the EXPECT_EQ message instead of stopping the test, and the marker can never
// equal a real entry text.
std::string slurp(const fs::path& p) {
    auto r = platform::read_file(p);
    return r ? *r : "<unreadable: " + r.error().message() + ">";
}

// exit_status stays -1 when the pipe or the spawn fails, or when the child ends by a signal rather
// than by exiting.
struct ProgramRun {
    int exit_status = -1;
    std::string output;  // standard output and error together
};

// Runs a program from an argument list (no shell), with extra environment
// entries, and collects what it prints.
ProgramRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
    ProgramRun run;
    int fds[2];
    // Both ends close across exec. The dup2 copies onto descriptors 1 and 2 do not carry the flag,
    // so the child keeps only its standard output and error on the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
    // The extra entries are placed ahead of the inherited ones, so a lookup that scans from the
    // start meets them first.
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH for args[0]. A nonzero rc means nothing started, for example when
    // the tool is not installed, and the output then says which program it was.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        run.output = "could not start " + argv[0];
        return run;
    }
    char buf[4096];
    // The pipe is drained before waitpid, so a child that prints more than the pipe holds cannot
    // stall while waiting for a reader.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) run.output.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Sets or unsets an environment variable for one test and puts it back.
class ScopedEnv {
public:
    // The old value is saved before anything changes. A nullopt value unsets the variable, while
    // an empty string sets it to empty, which the handle test treats as a separate case.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // The name is borrowed, not copied, so it must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// This path never has to exist: the tests that use it only format it or write it into an entry.
const std::string ordinary_exe = "/opt/kestrow/bin/kestrow-companion";

// ---------------------------------------------------------------- the entry

TEST(AutostartEntry, IsTheEightLinesByteForByte) {
    // The third argument is the autostart folder. "/unused" is never touched because only
    // entry_text and entry_path are called, and the entry path is that folder joined with the name
    // plus ".desktop".
    AutoLaunch entry("Kestrow Companion", ordinary_exe, "/unused");
    // The expected text has no newline after the last line, and the Exec line keeps one blank
    // after the program path.
    EXPECT_EQ(entry.entry_text(),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Version=1.0\n"
              "Name=Kestrow Companion\n"
              "Comment=Kestrow Companionstartup script\n"
              "Exec=/opt/kestrow/bin/kestrow-companion \n"
              "StartupNotify=false\n"
              "Terminal=false");
    EXPECT_EQ(entry.entry_path(), fs::path("/unused/Kestrow Companion.desktop"));
}

// Plain paths pass through unchanged, including '=', ',', '+', '@' and non-ASCII bytes. A space, a
// quote or a shell-reserved character turns on double quoting. For example "/opt/100%/k" needs no
// quotes and only becomes "/opt/100%%/k".
TEST(AutostartEntry, ExecArgumentIsQuotedOnlyWhenTheSpecificationAsksForIt) {
    struct Case {
        std::string path;
        std::string exec;
    };
    const std::vector<Case> cases{
        {"/usr/bin/kestrow-companion", "/usr/bin/kestrow-companion"},
        {"/home/ann/Apps/kestrow_companion-0.1.AppImage", "/home/ann/Apps/kestrow_companion-0.1.AppImage"},
        {"/opt/caf\xC3\xA9/k=1,2+3@x", "/opt/caf\xC3\xA9/k=1,2+3@x"},
        {"/opt/my apps/kestrow", "\"/opt/my apps/kestrow\""},
        {"/opt/it's/k", "\"/opt/it's/k\""},
        {"/opt/a&b;c|d<e>f/k", "\"/opt/a&b;c|d<e>f/k\""},
        {"/opt/~x/*?#()/k", "\"/opt/~x/*?#()/k\""},
        // Inside quotes a backslash goes before ", `, $ and \, and the string
        // escape then doubles every backslash: \\" for a quotation mark,
        // \\$ for a dollar sign, four backslashes for one.
        {"/opt/say \"hi\"/k", R"("/opt/say \\"hi\\"/k")"},
        {"/opt/$HOME/`k`", R"("/opt/\\$HOME/\\`k\\`")"},
        {"/opt/back\\slash/k", R"("/opt/back\\\\slash/k")"},
        // A literal percent sign is doubled, quoted or not.
        {"/opt/100%/k", "/opt/100%%/k"},
        {"/opt/100% sure/k", "\"/opt/100%% sure/k\""},
        // Line breaks and tabs need quoting and the string escapes.
        {"/opt/two\nlines/k", "\"/opt/two\\nlines/k\""},
        {"/opt/tab\there/k", "\"/opt/tab\\there/k\""},
    };
    // Streaming c.path names the failing input in the message.
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_argument(c.path), c.exec) << c.path;
}

TEST(AutostartEntry, AQuotedPathKeepsTheBlankAfterIt) {
    // Quoting must not eat the separator: the closing quotation mark is still followed by the same
    // blank as an unquoted path.
    AutoLaunch entry("Kestrow Companion", "/opt/my apps/kestrow", "/unused");
    EXPECT_NE(entry.entry_text().find("\nExec=\"/opt/my apps/kestrow\" \nStartupNotify=false\n"), std::string::npos)
        << entry.entry_text();
}

// ---------------------------------------------------------------- enable / disable

TEST(AutostartEnable, WritesTheEntryAndCreatesOnlyTheAutostartFolder) {
    test::TempDir config;
    const fs::path autostart = config / "autostart";
    AutoLaunch entry("Kestrow Companion", ordinary_exe, autostart);

    // enable creates only the last folder level, autostart, and writes the entry file into it.
    ASSERT_TRUE(entry.enable());
    EXPECT_TRUE(fs::is_directory(autostart));
    const fs::path file = autostart / "Kestrow Companion.desktop";
    EXPECT_EQ(entry.entry_path(), file);
    EXPECT_EQ(slurp(file), entry.entry_text());
    // Exactly one directory entry means no temporary or leftover files stay beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator{}), 1);

    // Enabling again overwrites whatever the file held.
    ASSERT_TRUE(platform::write_file(file, "[Desktop Entry]\nExec=/old/path and a much longer tail than before\n"));
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(slurp(file), entry.entry_text());
}

TEST(AutostartEnable, FailsWithoutTheConfigurationDirectoryAndCreatesNothing) {
    test::TempDir home;
    const fs::path config = home / "missing-config";
    // The configuration directory above autostart is missing. enable does not create parents, so
    // it fails with the ENOENT text and leaves nothing on disk.
    AutoLaunch entry("Kestrow Companion", ordinary_exe, config / "autostart");
    auto r = entry.enable();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "IO error: No such file or directory");
    EXPECT_FALSE(fs::exists(config));
}

TEST(AutostartEnable, FailsWhenTheAutostartFolderIsAFile) {
    test::TempDir config;
    // A regular file sits where the folder should be. enable then fails with ENOTDIR and leaves
    // that file's content unchanged.
    ASSERT_TRUE(platform::write_file(config / "autostart", "not a folder"));
    AutoLaunch entry("Kestrow Companion", ordinary_exe, config / "autostart");
    auto r = entry.enable();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "IO error: Not a directory");
    EXPECT_EQ(slurp(config / "autostart"), "not a folder");
}

TEST(AutostartDisable, RemovesTheEntryAndSucceedsWhenThereIsNone) {
    test::TempDir config;
    const fs::path autostart = config / "autostart";
    AutoLaunch entry("Kestrow Companion", ordinary_exe, autostart);
    ASSERT_TRUE(entry.enable());
    // A second entry in the same folder shows that disable removes only the file named by
    // entry_path.
    ASSERT_TRUE(platform::write_file(autostart / "other.desktop", "[Desktop Entry]\n"));

    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(fs::exists(entry.entry_path()));
    EXPECT_TRUE(fs::exists(autostart / "other.desktop"));  // only our own entry goes

    // disable is idempotent: a missing entry counts as success, and so does a whole missing folder
    // chain.
    EXPECT_TRUE(entry.disable());  // already gone
    AutoLaunch nowhere("Kestrow Companion", ordinary_exe, config / "no" / "such" / "dir");
    EXPECT_TRUE(nowhere.disable());
}

TEST(AutostartDisable, ReportsAnEntryThatCannotBeRemoved) {
    test::TempDir config;
    const fs::path autostart = config / "autostart";
    // A directory placed at the entry path cannot be removed as a file. disable reports this as an
    // Io error and leaves the directory in place.
    fs::create_directories(autostart / "Kestrow Companion.desktop");
    AutoLaunch entry("Kestrow Companion", ordinary_exe, autostart);
    auto r = entry.disable();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AppError::Kind::Io);
    EXPECT_TRUE(fs::is_directory(entry.entry_path()));
}

// ---------------------------------------------------------------- the handle

TEST(AutostartHandle, NamesTheRunningExecutableAndTheUsersAutostartFolder) {
    // for_current_exe builds its folder from HOME and XDG_CONFIG_HOME. An absolute XDG_CONFIG_HOME
    // is used as given; an unset, empty or relative one falls back to HOME/.config.
    test::TempDir dir;
    struct Case {
        std::optional<std::string> xdg_config_home;
        fs::path expected_dir;
    };
    const fs::path home = dir.path();
    const std::vector<Case> cases{
        {(home / "xdg-config").string(), home / "xdg-config" / "autostart"},
        {std::nullopt, home / ".config" / "autostart"},
        {"", home / ".config" / "autostart"},
        {"relative/config", home / ".config" / "autostart"},
    };
    // HOME is set once for all cases. The ScopedEnv inside the loop restores XDG_CONFIG_HOME at
    // the end of each iteration, so cases do not leak into one another.
    ScopedEnv home_env("HOME", home.string());
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg_config_home);
        auto handle = AutoLaunch::for_current_exe();
        ASSERT_TRUE(handle.has_value());
        EXPECT_EQ(handle->entry_path(), c.expected_dir / "Kestrow Companion.desktop");
        // /proc/self/exe resolves to the test binary itself, which is the executable the handle
        // must name in its Exec line.
        const std::string exe = platform::path_to_text(fs::read_symlink("/proc/self/exe"));
        EXPECT_NE(handle->entry_text().find("\nExec=" + exe + " \n"), std::string::npos) << handle->entry_text();
        EXPECT_NE(handle->entry_text().find("\nName=Kestrow Companion\n"), std::string::npos);
    }
}

// ---------------------------------------------------------------- real desktop tools

TEST(AutostartWithDesktopTools, DesktopFileValidateAcceptsTheEntry) {
    // The third path packs the reserved characters into one value, so the validator sees quoting,
    // backslash escapes and the doubled percent sign together.
    const std::vector<std::string> paths{
        ordinary_exe,
        "/opt/my apps/kestrow companion",
        "/opt/it's \"odd\" $HOME `x` \\ 100% #1 (a|b) <c> & d; ~e * ? /k",
    };
    test::TempDir dir;
    for (const auto& p : paths) {
        AutoLaunch entry("Kestrow Companion", p, dir.path());
        ASSERT_TRUE(entry.enable());
        // desktop-file-validate has to be on PATH. Exit status 0 with empty output means it raised
        // neither errors nor warnings.
        auto run = run_program({"desktop-file-validate", entry.entry_path().string()});
        EXPECT_EQ(run.exit_status, 0) << p << "\n" << run.output;
        EXPECT_EQ(run.output, "") << p;
    }
    // The validator does look at Exec: the same reserved characters unquoted
    // are refused.
    ASSERT_TRUE(platform::write_file(dir / "bare.desktop",
                                     "[Desktop Entry]\nType=Application\nName=x\nExec=/opt/$HOME/k \n"));
    // The control case: the same '$' left unquoted must make the validator fail, which shows it
    // really inspects Exec.
    EXPECT_NE(run_program({"desktop-file-validate", (dir / "bare.desktop").string()}).exit_status, 0);
}

TEST(AutostartWithDesktopTools, GioLaunchesTheExactProgramFromTheEntry) {
    test::TempDir dir;
    // No '%': GIO checks that the program exists before it expands "%%", so
    // it cannot start a program whose path holds a percent sign, however the
    // entry spells it.
    const std::vector<std::string> folder_names{"plain", "my apps",
                                                "it's $(odd) & \"quoted\" `x` #1 \\ end; <a|b> ~c *d ?e\tf"};
    for (const auto& name : folder_names) {
        const fs::path program_dir = dir / name;
        fs::create_directories(program_dir);
        const fs::path program = program_dir / "launch me";
        // The marker lies outside the program folder and is removed on every pass, so a marker
        // left by the previous folder name cannot satisfy the wait.
        const fs::path marker = dir / "launched";
        fs::remove(marker);
        // The script writes $0, the path it was started by, to a temporary file and then renames
        // it. The rename makes the marker appear complete, so the poll never reads a half-written
        // path.
        ASSERT_TRUE(platform::write_file(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$KESTROW_TEST_MARKER.tmp\" && "
                                                  "mv \"$KESTROW_TEST_MARKER.tmp\" \"$KESTROW_TEST_MARKER\"\n"));
        // owner_all includes the execute bit that gio needs to start the script.
        fs::permissions(program, fs::perms::owner_all);

        AutoLaunch entry("Kestrow Companion", program.string(), dir / "autostart");
        ASSERT_TRUE(entry.enable());
        // No session bus: nothing of the desktop is started or left behind.
        auto run = run_program({"gio", "launch", entry.entry_path().string()},
                               {"KESTROW_TEST_MARKER=" + marker.string(),
                                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus").string()});
        ASSERT_EQ(run.exit_status, 0) << name << "\n" << run.output;

        // gio can return before the program has run, so the marker is polled every 20 ms for up to
        // 10 s.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        // If the deadline passes, slurp returns its unreadable-marker text, and the failure
        // message shows it next to the expected path.
        EXPECT_EQ(slurp(marker), program.string()) << name;
    }
}

}  // namespace
}  // namespace kc::settings
