// A workspace whose daemon program is the substitute daemon, on the daemon's
// real port 5279, plus the process inspection the lifecycle tests need.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_state.h"
#include "commands/operations.h"
#include "daemon/api_client.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "support/temp_dir.h"

namespace kc::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The daemon script found in the directory named by KESTROW_FIXTURES_DIR; install_program copies
// it into the workspace, and start_foreign_daemon runs it from here.
inline const fs::path fake_daemon = fs::path(KESTROW_FIXTURES_DIR) / "fake-lbrynet";

// Every process whose command line mentions `needle`, by pid.
inline std::vector<pid_t> processes_mentioning(const std::string& needle) {
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only all-digit entries of /proc are processes; entries such as "self" or "sys" are
        // skipped, which also keeps std::stol below from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(entry.path() / "cmdline", std::ios::binary);
        // The file holds the arguments joined by NUL bytes, and the search runs over those raw
        // bytes; a process that has ended before this read gives an empty text and is not matched.
        std::string cmdline((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (cmdline.find(needle) == std::string::npos) continue;
        // Zombies have an empty command line and are counted separately.
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

// Splits the NUL-separated arguments in order, e.g. "sh\0script\0start\0" becomes {"sh", "script",
// "start"}; an unreadable file gives an empty vector.
inline std::vector<std::string> cmdline_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(f, arg, '\0')) args.push_back(arg);
    return args;
}

inline bool is_zombie(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The state letter follows the command name in parentheses; the last ')' is searched because a
    // name may itself hold ')'. For "42 (a) b) Z 1", close + 1 is the space and close + 2 is 'Z'.
    // An empty read gives false.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(25ms);
    }
    return pred();
}

// Events the substitute daemons wrote to their log (one JSON object a line).
inline std::vector<std::string> log_lines(const fs::path& log) {
    std::ifstream f(log);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(f, line)) lines.push_back(line);
    return lines;
}

// Both spellings of the pair are searched, with and without a space after the colon, since either
// form of JSON may appear in the log.
inline bool logged_request(const fs::path& log, const std::string& method) {
    for (const auto& l : log_lines(log))
        if (l.find("\"method\": \"" + method + "\"") != std::string::npos ||
            l.find("\"method\":\"" + method + "\"") != std::string::npos)
            return true;
    return false;
}

class DaemonFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Fast substitute: listens after 0.3 s, as little as the tests allow.
        setenv("FAKE_LBRYNET_LOG", log_.c_str(), 1);
        // Clears behaviour switches an earlier test may have left set, so every test starts with
        // the plain daemon behaviour.
        for (const char* v : {"FAKE_LBRYNET_IGNORE_STOP", "FAKE_LBRYNET_TWO_PROCESSES", "FAKE_LBRYNET_WALLET"})
            unsetenv(v);
        // A process already answering on 5279 would answer the tests' requests in place of the
        // workspace's daemon, so the test stops before installing anything.
        ASSERT_FALSE(port_busy()) << "something already answers on 127.0.0.1:5279";
        install_program();
        autostart_dir_ = dir_.path() / "config" / "autostart";
        // Only the configuration folder exists; the autostart folder under it is left for
        // AutoLaunch::enable to create.
        fs::create_directories(dir_.path() / "config");
        // The entry name and executable path are fixed texts; only the entry folder points into
        // the workspace.
        state_ = commands::make_app_state(app_dir(), settings::AutoLaunch("Kestrow Companion", "/usr/bin/kestrow-companion",
                                                                          autostart_dir_));
    }

    void TearDown() override {
        // Whatever a test left running on the port goes, so the next test starts clean.
        rt_.run_blocking(commands::stop_daemon(*state_));
        for (auto& f : foreign_) f.kill_and_reap();
        for (pid_t p : processes_mentioning(dir_.path().string())) ::kill(p, SIGKILL);
        eventually([&] { return !port_busy(); }, 5s);
    }

    fs::path app_dir() const { return dir_.path() / "app"; }
    fs::path program() const { return app_dir() / "lbrynet-bin" / "lbrynet"; }

    void install_program() {
        fs::create_directories(program().parent_path());
        fs::copy_file(fake_daemon, program(), fs::copy_options::overwrite_existing);
        // 0755 lets the copied script run as the workspace's daemon program.
        fs::permissions(program(), fs::perms(0755));
    }

    // Blocks the test thread on the runtime until the reachability check for the default endpoints
    // finishes.
    bool port_busy() { return rt_.run_blocking(daemon::is_rpc_reachable(daemon::Endpoints{})); }

    // A daemon the application did not start, holding the port.
    void start_foreign_daemon(std::vector<std::string> extra = {}) {
        // The foreign daemon keeps its data under "foreign", apart from app_dir; extra arguments
        // follow the fixed ones.
        std::vector<std::string> args{"start", "--api", "127.0.0.1:5279", "--data-dir", (dir_.path() / "foreign").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto p = platform::ChildProcess::launch(fake_daemon.string(), args);
        ASSERT_TRUE(p.has_value()) << p.error();
        foreign_.push_back(std::move(*p));
        ASSERT_TRUE(eventually([&] { return port_busy(); })) << "the foreign daemon never answered";
    }

    // Our daemon's processes: everything started from this workspace's program.
    std::vector<pid_t> our_daemons() {
        std::vector<pid_t> live;
        // A process still listed but in state Z has already ended and is not counted as a live
        // daemon.
        for (pid_t p : processes_mentioning(program().string()))
            if (!is_zombie(p)) live.push_back(p);
        return live;
    }

    std::optional<pid_t> child_pid() {
        // Reads the manager's state through unguarded(), without its guard; absent when no child
        // handle is held.
        auto& dm = state_->daemon->unguarded();
        return dm.child ? std::optional<pid_t>(dm.child->pid()) : std::nullopt;
    }

    void write_settings(bool auto_start, bool auto_launch, bool allow) {
        // Writes all three keys as one compact object, e.g. (true, false, true) gives
        // {"auto_start_daemon":true,"auto_launch_os":false,"allow_kestrow_extension":true}, then
        // reloads it so the in-memory settings match the file.
        platform::write_file(state_->settings_path, "{\"auto_start_daemon\":" + std::string(auto_start ? "true" : "false") +
                                                         ",\"auto_launch_os\":" + (auto_launch ? "true" : "false") +
                                                         ",\"allow_kestrow_extension\":" + (allow ? "true" : "false") + "}");
        state_->user_settings->unguarded() = settings::load_settings(state_->settings_path);
    }

    TempDir dir_{"life"};
    // Members initialise in declaration order, so dir_ must stay declared above log_, which is
    // built from its path.
    fs::path log_ = dir_.path() / "daemon-log.jsonl";
    fs::path autostart_dir_;
    platform::Runtime rt_;
    std::shared_ptr<AppState> state_;
    std::vector<platform::ChildProcess> foreign_;
};

}  // namespace kc::test
