// The status report over real parts: child processes of the substitute daemon,
// loopback listeners, and ports where nothing listens.
#include "daemon/status_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "support/fake_lbrynet.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace kc::daemon {

// Defined in kc::daemon so that gtest finds it by argument-dependent lookup when a wallet
// comparison fails. It prints the compact JSON form.
void PrintTo(const WalletInfo& w, std::ostream* os) { *os << to_json(w).dump(); }

namespace {

using namespace std::chrono_literals;
using platform::AsyncMutex;
using platform::ChildProcess;
using platform::Runtime;
using platform::Task;
using Clock = std::chrono::steady_clock;

// Only the API host and port are set. Every other endpoint field keeps its default.
Endpoints at(std::uint16_t port) {
    Endpoints e;
    e.api_host = "127.0.0.1";
    e.api_port = port;
    return e;
}

// A manager as the application holds it, and whatever must outlive the report.
struct Scene {
    DaemonManager manager;
    // shared_ptr<void> keeps objects of any type alive, and each one is destroyed by its own
    // deleter when the Scene goes away.
    std::vector<std::shared_ptr<void>> keep;
};

// Constructs the object in a shared_ptr stored in the scene and returns a reference to it. The
// reference stays valid for as long as the scene lives.
template <typename T, typename... Args>
T& own(Scene& s, Args&&... args) {
    auto p = std::make_shared<T>(std::forward<Args>(args)...);
    s.keep.push_back(p);
    return *p;
}

// The ClosedPort object is kept in the scene, so it lives as long as the row.
std::uint16_t closed_port(Scene& s) { return own<test::ClosedPort>(s).port(); }

// The substitute daemon, as the manager's own child or as a stranger.
test::FakeLbrynet fake(Scene& s, const std::vector<std::string>& args = {}) {
    // The daemon's working directory belongs to the scene, so it outlives the returned process
    // handle.
    auto& dir = own<test::TempDir>(s, "daemon");
    auto daemon = test::start_fake_lbrynet(dir.path(), args);
    // Throwing ends the row with the start-up error text.
    if (!daemon) throw std::runtime_error(daemon.error());
    return std::move(*daemon);
}

// Launched and already sleeping before its API would come up.
ChildProcess launched_not_listening(std::uint16_t port) {
    // The 60-second listen delay keeps the process alive with its port closed for the whole row.
    auto child = ChildProcess::launch(test::fake_lbrynet_script().string(),
                                      {"start", "--api", "127.0.0.1:" + std::to_string(port), "--fake-listen-delay", "60"});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
}

// Killed behind the manager's back; it is a zombie when this returns, not yet reaped.
void crash(ChildProcess& child) {
    ::kill(-child.pid(), SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT);
}

// The fields are connected, connected_server, blocks, blocks_behind and available_servers. The
// arguments below give the fake daemon the same block numbers.
const WalletInfo synchronising{true, "spv17.lbry.com:50001", 1563071, 250, 1};
const std::vector<std::string> synchronising_args{"--fake-blocks", "1563071", "--fake-blocks-behind", "250"};

// Several reported fields are derived from these in the checks: managed follows running, listening
// follows reachable, other_daemon_detected is reachable and not running, and extension_friendly is
// an allowed origin of "*".
struct Expected {
    bool running;
    bool reachable;
    std::optional<WalletInfo> wallet;
    bool extension_rpc_ok;
    std::optional<std::string> allowed_origin;
    bool child_kept;  // the manager still holds a handle afterwards
};

struct Row {
    const char* name;
    std::function<void(Scene&)> setup;
    Expected expected;
};

TEST(GetStatus, Situations) {
    const std::vector<Row> rows{
        {"no daemon anywhere",
         [](Scene& s) { s.manager.endpoints = at(closed_port(s)); },
         {false, false, std::nullopt, false, std::nullopt, false}},
        {"our daemon launched a moment ago, API not up yet",
         [](Scene& s) {
             auto port = closed_port(s);
             s.manager.endpoints = at(port);
             s.manager.child = launched_not_listening(port);
         },
         {true, false, std::nullopt, false, std::nullopt, true}},
        {"our daemon up and synchronising",
         [](Scene& s) {
             auto d = fake(s, synchronising_args);
             s.manager.endpoints = at(d.port);
             s.manager.child = std::move(d.process);
         },
         {true, true, synchronising, false, std::nullopt, true}},
        {"our daemon up for the extension",
         [](Scene& s) {
             auto args = synchronising_args;
             args.insert(args.end(), {"--allowed-origin", "*"});
             auto d = fake(s, args);
             s.manager.endpoints = at(d.port);
             s.manager.child = std::move(d.process);
             s.manager.allowed_origin = "*";
         },
         {true, true, synchronising, true, "*", true}},
        {"our daemon up, its status without a wallet yet",
         [](Scene& s) {
             auto d = fake(s, {"--fake-wallet-delay", "60"});
             s.manager.endpoints = at(d.port);
             s.manager.child = std::move(d.process);
         },
         {true, true, std::nullopt, false, std::nullopt, true}},
        {"our daemon hung, not answering within 2 s",
         [](Scene& s) {
             // The manager points at a server that accepts connections but never answers. Its
             // child listens on a different, closed port, so the child runs but the API cannot be
             // reached.
             auto& silent = own<test::LoopbackServer>(s, [](test::Connection& c) { c.hold(); });
             s.manager.endpoints = at(silent.port());
             s.manager.child = launched_not_listening(closed_port(s));
         },
         {true, false, std::nullopt, false, std::nullopt, true}},
        {"our daemon crashed since the last report; the flag of its launch stays",
         [](Scene& s) {
             auto d = fake(s, {"--allowed-origin", "*"});
             // The fake is crashed before its handle is moved into the manager. The report then
             // finds an exited child, drops the handle, and keeps the "*" origin.
             crash(d.process);
             s.manager.endpoints = at(closed_port(s));
             s.manager.child = std::move(d.process);
             s.manager.allowed_origin = "*";
         },
         {false, false, std::nullopt, false, "*", false}},
        {"the exit check itself fails: not running, handle kept",
         [](Scene& s) {
             auto d = fake(s);
             // Reaped by someone else, so the manager's own check cannot tell.
             ::kill(-d.process.pid(), SIGKILL);
             ::waitpid(d.process.pid(), nullptr, 0);
             s.manager.endpoints = at(closed_port(s));
             s.manager.child = std::move(d.process);
         },
         {false, false, std::nullopt, false, std::nullopt, true}},
        {"a foreign daemon on the port, none of ours",
         [](Scene& s) {
             // The fake is owned only by the scene and never becomes the manager's child, so it
             // counts as a foreign daemon.
             auto& d = own<test::FakeLbrynet>(s, fake(s, synchronising_args));
             s.manager.endpoints = at(d.port);
         },
         {false, true, synchronising, false, std::nullopt, false}},
        {"a foreign daemon that accepts the extension",
         [](Scene& s) {
             auto args = synchronising_args;
             args.insert(args.end(), {"--allowed-origin", "*"});
             auto& d = own<test::FakeLbrynet>(s, fake(s, args));
             s.manager.endpoints = at(d.port);
         },
         {false, true, synchronising, true, std::nullopt, false}},
    };

    Runtime rt;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a fresh mutex and scene, so no handle or listener carries over to the next
        // row. The one runtime is reused for all rows.
        AsyncMutex<DaemonManager> daemon;
        Scene scene;
        row.setup(scene);
        // unguarded() reaches the value without locking, which is possible here because no task is
        // running yet.
        daemon.unguarded() = std::move(scene.manager);

        const DaemonStatus s = rt.run_blocking(get_status(daemon));
        const Expected& x = row.expected;
        EXPECT_EQ(s.running, x.running);
        EXPECT_EQ(s.managed, x.running);
        EXPECT_EQ(s.rpc_reachable, x.reachable);
        EXPECT_EQ(s.listening, x.reachable);
        EXPECT_EQ(s.wallet, x.wallet);
        EXPECT_EQ(s.extension_rpc_ok, x.extension_rpc_ok);
        EXPECT_EQ(s.other_daemon_detected, x.reachable && !x.running);
        EXPECT_EQ(s.allowed_origin, x.allowed_origin);
        EXPECT_EQ(s.extension_friendly, x.allowed_origin == "*");
        EXPECT_EQ(s.error, std::nullopt);
        // Every row reports the same fixed version text.
        EXPECT_EQ(s.version, "0.113.0");
        EXPECT_EQ(s.binary_path, std::nullopt);
        EXPECT_EQ(daemon.unguarded().child.has_value(), x.child_kept);
    }
}

TEST(GetStatus, SimplestReportSerialisesExactly) {
    test::ClosedPort nothing;
    AsyncMutex<DaemonManager> daemon;
    daemon.unguarded().endpoints = at(nothing.port());
    Runtime rt;
    const DaemonStatus s = rt.run_blocking(get_status(daemon));
    // The key order in the dump is part of the format checked here, as well as the nulls for
    // absent optionals.
    EXPECT_EQ(to_json(s).dump(),
              R"({"running":false,"rpc_reachable":false,"binary_path":null,"wallet":null,"error":null,)"
              R"("version":"0.113.0","allowed_origin":null,"extension_friendly":false,"extension_rpc_ok":false,)"
              R"("managed":false,"listening":false,"other_daemon_detected":false})");
}

TEST(GetStatus, FullReportSerialisesInOrderWithPathAsText) {
    DaemonStatus s;
    s.running = s.managed = true;
    s.rpc_reachable = s.listening = true;
    // The byte 0xFF is not valid UTF-8. The dump expects U+FFFD (bytes EF BF BD) in its place.
    s.binary_path = "/data/lbrynet-bin/lbr\xffnet";
    s.wallet = WalletInfo{true, "spv17.lbry.com:50001", 1563071, 0, 1};
    s.version = "0.113.0";
    s.allowed_origin = "*";
    s.extension_friendly = s.extension_rpc_ok = true;
    EXPECT_EQ(to_json(s).dump(),
              R"({"running":true,"rpc_reachable":true,"binary_path":"/data/lbrynet-bin/lbr)"
              "\xEF\xBF\xBD"
              R"(net","wallet":{"connected":true,"connected_server":"spv17.lbry.com:50001","blocks":1563071,)"
              R"("blocks_behind":0,"available_servers":1},"error":null,"version":"0.113.0","allowed_origin":"*",)"
              R"("extension_friendly":true,"extension_rpc_ok":true,"managed":true,"listening":true,)"
              R"("other_daemon_detected":false})");
}

TEST(GetStatus, ReportsTheLocatedProgramAsText) {
    test::ClosedPort nothing;
    AsyncMutex<DaemonManager> daemon;
    daemon.unguarded().endpoints = at(nothing.port());
    // The lead byte 0xC3 has no continuation byte after it, so it too becomes U+FFFD in the
    // reported path.
    daemon.unguarded().binary_path = std::filesystem::path("/home/u/.local/share/app/lbrynet-bin/lbr\xc3net");
    Runtime rt;
    EXPECT_EQ(rt.run_blocking(get_status(daemon)).binary_path,
              "/home/u/.local/share/app/lbrynet-bin/lbr\xEF\xBF\xBDnet");
}

TEST(GetStatus, HoldsTheManagerLockThroughItsExchanges) {
    test::LoopbackServer silent([](test::Connection& c) { c.hold(); });
    AsyncMutex<DaemonManager> daemon;
    daemon.unguarded().endpoints = at(silent.port());
    Runtime rt;

    const auto start = Clock::now();
    Clock::time_point report_done{}, lock_taken{};
    // Both tasks are spawned before the runtime runs either, and each result is collected through
    // a future.
    auto report = asio::co_spawn(
        rt.io(),
        [&]() -> Task<void> {
            co_await get_status(daemon);
            report_done = Clock::now();
        },
        asio::use_future);
    // Asks for the lock after the report has taken it (tasks start in order on the one runtime thread).
    auto other = asio::co_spawn(
        rt.io(),
        [&]() -> Task<void> {
            auto guard = co_await daemon.lock();
            lock_taken = Clock::now();
        },
        asio::use_future);
    report.get();
    other.get();

    // The 1950 ms threshold leaves slack under the 2-second deadline for timer granularity.
    EXPECT_GE(report_done - start, 1950ms);  // the reachability deadline ran out under the lock
    // The other task gets the lock only once the report has finished with it.
    EXPECT_GE(lock_taken, report_done);
}

}  // namespace
}  // namespace kc::daemon
