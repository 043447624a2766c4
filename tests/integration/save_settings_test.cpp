// Saving the settings and the start-up task: the file, the login entry, the
// in-memory value and the daemon start that follows them.
#include "daemon_fixture.h"
#include "platform/files.h"
#include "settings/app_settings.h"

namespace kc::test {
namespace {

using settings::AppSettings;

// Adds helpers that run the save command, read back the settings held in memory and name the login
// entry. Each helper blocks on the runtime until its coroutine ends, so every side effect has
// finished before the next assertion.
class SaveSettings : public DaemonFixture {
protected:
    // The settings are passed by value, so the command works on its own copy while the test blocks
    // for the result.
    Result<> save(AppSettings s) { return rt_.run_blocking(commands::save_settings(*state_, s)); }
    AppSettings in_memory() {
        // Reads the shared settings under their async lock, so the copy cannot interleave with a
        // save that is in progress.
        return rt_.run_blocking([](AppState& st) -> platform::Task<AppSettings> {
            auto g = co_await st.user_settings->lock();
            co_return *g;
        }(*state_));
    }
    // The entry sits in the fixture's autostart directory and is named after the application with
    // a .desktop suffix.
    fs::path entry() const { return autostart_dir_ / "Kestrow Companion.desktop"; }
};

// With all three flags off, a save touches only the file and the in-memory value.
TEST_F(SaveSettings, WritesTheFiveLineFileAndTheValueWithoutTouchingTheDaemon) {
    ASSERT_TRUE(save({false, false, false}).has_value());
    // The exact text pins the key order and the two-space indentation of the written JSON.
    EXPECT_EQ(platform::read_file(state_->settings_path).value(),
              "{\n  \"auto_start_daemon\": false,\n  \"auto_launch_os\": false,\n  \"allow_kestrow_extension\": false\n}");
    EXPECT_EQ(in_memory(), (AppSettings{false, false, false}));
    EXPECT_FALSE(child_pid().has_value());
    EXPECT_FALSE(fs::exists(entry()));
}

// Turning the second flag on writes the entry and turning it off deletes it.
TEST_F(SaveSettings, KeepsTheLoginEntryInStepWithTheSetting) {
    ASSERT_TRUE(save({false, true, true}).has_value());
    ASSERT_TRUE(fs::exists(entry()));
    EXPECT_EQ(platform::read_file(entry()).value(),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Kestrow Companion\n"
              "Comment=Kestrow Companionstartup script\nExec=/usr/bin/kestrow-companion \nStartupNotify=false\nTerminal=false");
    ASSERT_TRUE(save({false, false, true}).has_value());
    EXPECT_FALSE(fs::exists(entry()));
    // Removing an entry that is not there is no failure.
    EXPECT_TRUE(save({false, false, true}).has_value());
}

TEST_F(SaveSettings, AFileThatCannotBeWrittenFailsWithTheIoTextAndChangesNothing) {
    ASSERT_TRUE(save({false, false, true}).has_value());
    // Tests run as root, for whom permission bits do not stop a write: a
    // directory in the file's place does.
    fs::remove(state_->settings_path);
    // The path now names a directory, so opening it as a file for writing fails.
    fs::create_directory(state_->settings_path);
    auto r = save({true, true, false});
    ASSERT_FALSE(r.has_value());
    // rfind from position 0 checks a prefix, so the displayed error must start with "IO error: ".
    EXPECT_EQ(r.error().display().rfind("IO error: ", 0), 0u) << r.error().display();
    // Memory still holds the earlier successful save, and neither an entry nor a daemon appeared,
    // although the failed save asked for both.
    EXPECT_EQ(in_memory(), (AppSettings{false, false, true}));
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_FALSE(child_pid().has_value());
}

TEST_F(SaveSettings, AutomaticStartLaunchesTheDaemonBeforeReturningAndNeverStopsIt) {
    ASSERT_TRUE(save({true, false, true}).has_value());
    // The child exists as soon as save returns, so the start is awaited inside the command.
    ASSERT_TRUE(child_pid().has_value()) << "save_settings returns only after the start";
    const pid_t first = *child_pid();
    // Already running: no second daemon.
    ASSERT_TRUE(save({true, false, false}).has_value());
    EXPECT_EQ(*child_pid(), first);
    // A single daemon of ours shows that the second save saw the running one and launched nothing.
    EXPECT_EQ(our_daemons().size(), 1u);
    // Switching automatic start off leaves the daemon running.
    ASSERT_TRUE(save({false, false, false}).has_value());
    EXPECT_EQ(*child_pid(), first);
    // Signal 0 only probes, and a result of 0 means the process still exists.
    EXPECT_EQ(::kill(first, 0), 0);
}

// Another daemon already holds its place, so our start fails, yet the save still reports success
// and records no child.
TEST_F(SaveSettings, AFailedStartIsNotReported) {
    start_foreign_daemon();
    EXPECT_TRUE(save({true, false, true}).has_value());
    EXPECT_FALSE(child_pid().has_value());
}

TEST_F(SaveSettings, OverlappingSavesLeaveFileAndMemoryHoldingTheSameSave) {
    std::vector<AppSettings> saves;
    // The two modulo tests make neighbouring saves differ. The last one, i = 19, gives 19 % 3 = 1
    // and 19 % 2 = 1, so it is {false, false, false}.
    for (int i = 0; i < 20; ++i) saves.push_back({false, (i % 3) == 0, (i % 2) == 0});
    rt_.run_blocking([](AppState& st, std::vector<AppSettings> all) -> platform::Task<void> {
        // The spawned coroutines are detached, so they share the countdown through a shared_ptr
        // that outlives this frame.
        auto remaining = std::make_shared<int>(static_cast<int>(all.size()));
        auto ex = co_await asio::this_coro::executor;
        // The timer never expires on its own, and cancelling it is the only way the wait below
        // ends.
        asio::steady_timer done(ex, asio::steady_timer::time_point::max());
        for (const auto& s : all)
            asio::co_spawn(ex, [&st, s, remaining, &done]() -> platform::Task<void> {
                (void)co_await commands::save_settings(st, s);
                // The save that finishes last cancels the timer and wakes the waiting coroutine.
                if (--*remaining == 0) done.cancel();
            }, asio::detached);
        asio::error_code ec;
        // redirect_error stores the cancellation in ec instead of throwing it, so the wait simply
        // returns.
        co_await done.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }(*state_, saves));
    auto on_disk = settings::load_settings(state_->settings_path);
    EXPECT_EQ(on_disk, in_memory());
    // The lock serves saves in order, so the last one asked for is the one kept.
    EXPECT_EQ(on_disk, saves.back());
    // The entry exists exactly when the last save asked for it, which for i = 19 means absent.
    EXPECT_EQ(fs::exists(entry()), saves.back().auto_launch_os);
}

// Reuses the save fixture to group the start-up command's tests.
class StartupTask : public SaveSettings {};

TEST_F(StartupTask, DefaultSettingsStartTheDaemonShortlyAfterLaunch) {
    auto before = std::chrono::steady_clock::now();
    rt_.run_blocking(commands::startup_task(state_));
    // The elapsed time shows that startup_task waits at least 300 ms before it starts the daemon.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    ASSERT_TRUE(child_pid().has_value());
    EXPECT_EQ(state_->daemon->unguarded().allowed_origin, std::optional<std::string>("*"));
    // With no settings file present, the start-up ran on defaults and wrote none.
    EXPECT_FALSE(fs::exists(state_->settings_path)) << "start-up never writes the settings";
}

TEST_F(StartupTask, TheLoginEntryIsWrittenAgainWhenAskedForAndLeftAloneOtherwise) {
    // This asks for the login entry but not for an automatic start.
    write_settings(false, true, true);
    fs::create_directories(autostart_dir_);
    rt_.run_blocking(commands::startup_task(state_));
    ASSERT_TRUE(fs::exists(entry()));
    fs::remove(entry());  // the user removed it by hand
    // A second start-up run puts the deleted entry back.
    rt_.run_blocking(commands::startup_task(state_));
    EXPECT_TRUE(fs::exists(entry()));
    EXPECT_FALSE(child_pid().has_value());

    // Setting the flag off before the third run leaves the entry from the second run in place.
    write_settings(false, false, true);
    rt_.run_blocking(commands::startup_task(state_));
    EXPECT_TRUE(fs::exists(entry())) << "start-up never removes an entry";
}

}  // namespace
}  // namespace kc::test
