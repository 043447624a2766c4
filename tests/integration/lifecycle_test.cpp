// Starting, stopping, restarting and force-killing the daemon, with the
// substitute daemon as the workspace's program on the real port 5279.
#include <fcntl.h>
#include <unistd.h>

#include "daemon/lifecycle.h"
#include "daemon/status_report.h"
#include "daemon_fixture.h"
#include "platform/files.h"

namespace kc::test {
namespace {

using commands::force_kill_existing_daemon;
using commands::restart_daemon;
using commands::start_daemon;
using commands::stop_daemon;

// Empty subclass so these tests are grouped under their own suite name.
class Lifecycle : public DaemonFixture {};

TEST_F(Lifecycle, StartTwiceRunsOneDaemonWhoseCommandLineAndConfigAgreeWithTheFlag) {
    // Each round ends by stopping the daemon and waiting until none of the workspace's processes
    // remain, so the second round starts from nothing.
    for (bool allow : {true, false}) {
        SCOPED_TRACE(allow ? "extension allowed" : "extension not allowed");
        write_settings(true, false, allow);
        ASSERT_TRUE(rt_.run_blocking(start_daemon(*state_)).has_value());
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(rt_.run_blocking(start_daemon(*state_)).has_value());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "the second start must return at once";

        auto pids = our_daemons();
        ASSERT_EQ(pids.size(), 1u);
        std::vector<std::string> expected{program().string(), "start", "--data-dir", (app_dir() / "lbrynet-data").string(),
                                          "--config", (app_dir() / "lbrynet-data" / "daemon_settings.yml").string(),
                                          "--api", "127.0.0.1:5279"};
        if (allow) {
            expected.push_back("--allowed-origin");
            expected.push_back("*");
        }
        auto args = cmdline_of(pids[0]);
        // The interpreter of the substitute daemon stands in front of it.
        ASSERT_GE(args.size(), expected.size());
        // Compares only the last expected.size() arguments, so whatever stands in front of the
        // program path does not matter.
        EXPECT_EQ(std::vector<std::string>(args.end() - expected.size(), args.end()), expected);

        auto config = platform::read_file(app_dir() / "lbrynet-data" / "daemon_settings.yml");
        ASSERT_TRUE(config.has_value());
        // Newlines on both sides make only a whole line count, so a line such as "#
        // allowed_origin: ..." does not match.
        const std::string active = "\nallowed_origin: \"*\"\n";
        EXPECT_EQ(config->find(active) != std::string::npos, allow);
        EXPECT_EQ(state_->daemon->unguarded().allowed_origin, allow ? std::optional<std::string>("*") : std::nullopt);

        auto status = rt_.run_blocking(daemon::get_status(*state_->daemon));
        EXPECT_TRUE(status.running);
        EXPECT_EQ(status.extension_friendly, allow);

        rt_.run_blocking(stop_daemon(*state_));
        // A stop clears the origin the manager remembered from the launch.
        EXPECT_EQ(state_->daemon->unguarded().allowed_origin, std::nullopt);
        EXPECT_TRUE(eventually([&] { return our_daemons().empty(); }));
    }
}

TEST_F(Lifecycle, ForeignDaemonOnThePortRefusesTheStartAndOnlyGetsAStopRequest) {
    start_foreign_daemon();
    const fs::path config = app_dir() / "lbrynet-data" / "daemon_settings.yml";

    // The start is refused because something already answers on the port; nothing is launched, no
    // config file is written and no child handle is kept.
    auto r = rt_.run_blocking(start_daemon(*state_));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "Process error: A lbrynet daemon is already running on 127.0.0.1:5279. Use 'Force kill existing' or stop it first.");
    EXPECT_TRUE(our_daemons().empty());
    EXPECT_FALSE(fs::exists(config));
    EXPECT_FALSE(child_pid().has_value());

    auto status = rt_.run_blocking(daemon::get_status(*state_->daemon));
    // The status tells the other daemon apart from one the application manages.
    EXPECT_TRUE(status.other_daemon_detected);
    EXPECT_FALSE(status.managed);

    // Stop asks whoever answers; the foreign daemon obeys and exits by itself.
    rt_.run_blocking(stop_daemon(*state_));
    EXPECT_TRUE(logged_request(log_, "stop"));
    // wait() reaps the foreign process; WIFEXITED with status 0 shows it ended on its own after
    // the stop request rather than by a signal.
    int wait_status = foreign_[0].wait();
    ASSERT_TRUE(WIFEXITED(wait_status)) << "the foreign daemon was killed instead of asked";
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

TEST_F(Lifecycle, StopSendsTheRequestThenKillsAndReapsTheWholeGroup) {
    struct Case {
        const char* name;
        bool two_processes;
        bool ignore_stop;
    };
    // The second case makes the daemon two processes that ignore the stop request, so only the
    // group kill can end them.
    for (const Case c : {Case{"plain", false, false}, Case{"launcher and daemon, stop ignored", true, true}}) {
        SCOPED_TRACE(c.name);
        if (c.two_processes) setenv("FAKE_LBRYNET_TWO_PROCESSES", "1", 1);
        if (c.ignore_stop) setenv("FAKE_LBRYNET_IGNORE_STOP", "1", 1);
        // The log is removed so that logged_request sees only this round's requests.
        fs::remove(log_);
        ASSERT_TRUE(rt_.run_blocking(start_daemon(*state_)).has_value());
        ASSERT_TRUE(eventually([&] { return port_busy(); }));
        const pid_t child = *child_pid();
        ASSERT_EQ(our_daemons().size(), c.two_processes ? 2u : 1u);

        auto before = std::chrono::steady_clock::now();
        rt_.run_blocking(stop_daemon(*state_));
        // Even the plain daemon takes at least 800 ms to stop, the wait between the request and
        // the kill.
        EXPECT_GE(std::chrono::steady_clock::now() - before, 800ms);

        EXPECT_TRUE(logged_request(log_, "stop"));
        EXPECT_FALSE(child_pid().has_value());
        // Reaped: the pid is no child of ours any more, and nothing of the group survives.
        EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        EXPECT_TRUE(our_daemons().empty()) << "a process of the daemon's group survived the stop";
        EXPECT_TRUE(eventually([&] { return !port_busy(); }));
        unsetenv("FAKE_LBRYNET_TWO_PROCESSES");
        unsetenv("FAKE_LBRYNET_IGNORE_STOP");
    }
}

// With no child and nothing on the port, the stop must skip the 800 ms wait and return within 500
// ms.
TEST_F(Lifecycle, StopWithNoDaemonAnywhereReturnsAtOnce) {
    auto before = std::chrono::steady_clock::now();
    rt_.run_blocking(stop_daemon(*state_));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
    EXPECT_FALSE(child_pid().has_value());
}

TEST_F(Lifecycle, RestartPausesBetweenStopAndStartAndReplacesADaemonThatIgnoresStop) {
    // Stays set for the rest of this test; the next SetUp clears it.
    setenv("FAKE_LBRYNET_IGNORE_STOP", "1", 1);
    ASSERT_TRUE(rt_.run_blocking(start_daemon(*state_)).has_value());
    const pid_t first = *child_pid();
    ASSERT_TRUE(eventually([&] { return port_busy(); }));

    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(rt_.run_blocking(restart_daemon(*state_)).has_value());
    // 800 ms before the kill, 600 ms between stop and start, 1.4 s after the launch.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 2800ms);
    ASSERT_TRUE(child_pid().has_value());
    EXPECT_NE(*child_pid(), first);
    EXPECT_EQ(our_daemons().size(), 1u);
    // Signal 0 only tests whether the pid can be signalled; -1 means the first daemon is no longer
    // there.
    EXPECT_EQ(::kill(first, 0), -1) << "the daemon that ignored stop is still alive";
}

TEST_F(Lifecycle, ACrashedDaemonShowsAsNotRunningAndTheNextStartLaunchesANewOne) {
    ASSERT_TRUE(rt_.run_blocking(start_daemon(*state_)).has_value());
    const pid_t first = *child_pid();
    ::kill(-first, SIGKILL);
    ASSERT_TRUE(eventually([&] { return !port_busy(); }));

    auto status = rt_.run_blocking(daemon::get_status(*state_->daemon));
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.managed);
    EXPECT_FALSE(child_pid().has_value()) << "the ended child's handle must be discarded";
    // allowed_origin is not reset when the child ends by itself, only by a stop.
    EXPECT_EQ(status.allowed_origin, std::optional<std::string>("*")) << "the last launch's flag stays after a crash";

    ASSERT_TRUE(rt_.run_blocking(start_daemon(*state_)).has_value());
    ASSERT_TRUE(child_pid().has_value());
    EXPECT_NE(*child_pid(), first);
}

TEST_F(Lifecycle, AProgramThatCannotBeExecutedGivesTheSystemsText) {
    // A remembered program is started as it is, without fixing its mode.
    auto& dm = state_->daemon->unguarded();
    fs::path plain = dir_.path() / "not-executable";
    // Mode 0644 has no execute bit for anyone, so starting the script fails with EACCES, whose
    // system text is "Permission denied".
    ASSERT_TRUE(platform::write_file(plain, "#!/bin/sh\nexit 0\n"));
    fs::permissions(plain, fs::perms(0644));
    // Set directly in the manager's state, so the start uses this path instead of the installed
    // program.
    dm.binary_path = plain;
    // Root may execute files without an execute bit only if some bit is set; none is.
    auto r = rt_.run_blocking(start_daemon(*state_));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Process error: Permission denied");
    EXPECT_FALSE(child_pid().has_value());
}

TEST_F(Lifecycle, ForceKillClearsThePortOfAnythingAndReturnsAfterItsPause) {
    // With nothing there: only the pause.
    auto before = std::chrono::steady_clock::now();
    rt_.run_blocking(force_kill_existing_daemon(*state_));
    // Even with nothing on the port, the force kill waits at least 600 ms before returning.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 600ms);

    // A foreign daemon that ignores polite requests.
    start_foreign_daemon({"--fake-ignore_stop", "1"});
    rt_.run_blocking(force_kill_existing_daemon(*state_));
    EXPECT_FALSE(port_busy());
    int wait_status = foreign_[0].wait();
    // WIFSIGNALED shows the foreign daemon was ended by a signal, unlike the clean exit after a
    // plain stop.
    EXPECT_TRUE(WIFSIGNALED(wait_status));
}

}  // namespace
}  // namespace kc::test
