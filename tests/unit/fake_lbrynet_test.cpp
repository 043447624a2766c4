// The substitute daemon behaves like lbrynet 0.113.0 where other tests lean on
// it: its answers byte for byte, its refusals, its wallet states, how it stops.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/api_client.h"
#include "platform/process.h"
#include "platform/runtime.h"
#include "support/fake_lbrynet.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace kc::daemon {

// Lets gtest print WalletInfo as JSON in failure messages. It lives in kc::daemon so
// argument-dependent lookup finds it.
void PrintTo(const WalletInfo& w, std::ostream* os) { *os << to_json(w).dump(); }

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using platform::ChildProcess;
using platform::Runtime;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Loopback endpoints for a fake daemon's chosen port.
Endpoints at(std::uint16_t port) {
    Endpoints e;
    e.api_host = "127.0.0.1";
    e.api_port = port;
    return e;
}

std::string slurp(const fs::path& p) {
    // A missing or unreadable file yields an empty string.
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds one raw POST request. Content-Length comes from the body size, and "Connection: close"
// makes the server close after answering, so raw_exchange can read to the end.
std::string post(std::string_view body, std::string_view extra_headers = "", std::string_view path = "/") {
    return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
           std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + std::string(body);
}

struct RawAnswer {
    std::string head;
    std::string body;
};

// Splits at the first blank line. Without one, everything counts as head and the body is empty, as
// with an empty reply.
RawAnswer split(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return {raw, ""};
    return {raw.substr(0, end), raw.substr(end + 4)};
}

// Run under sh so that its standard output, standard error and exit status
// can be looked at afterwards; sh gets them as positional arguments, never
// inside the command text.
struct Wrapped {
    ChildProcess process;
    fs::path out, err, status;

    // Polls every 10 ms and returns true as soon as the child is no longer running; it returns
    // false when the limit passes.
    bool wait_until_ended(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (process.try_wait() != ChildProcess::ExitCheck::Running) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
};

Wrapped run_wrapped(const fs::path& dir, const std::vector<std::string>& daemon_args) {
    const fs::path out = dir / "stdout", err = dir / "stderr", status = dir / "status";
    // Inside sh, $0 is the fake daemon script and $1 to $3 are the three capture files. shift 3
    // leaves only the daemon arguments in "$@", and the exit status is written only after the
    // daemon ends.
    std::vector<std::string> args{"-c",
                                  "out=$1 err=$2 status=$3; shift 3; \"$0\" \"$@\" >\"$out\" 2>\"$err\"; echo $? >\"$status\"",
                                  test::fake_lbrynet_script().string(), out.string(), err.string(), status.string()};
    args.insert(args.end(), daemon_args.begin(), daemon_args.end());
    auto child = ChildProcess::launch("/bin/sh", args);
    if (!child) throw std::runtime_error(child.error());
    return Wrapped{std::move(*child), out, err, status};
}

// Kills a process group at the end of a test, whatever happened in between.
struct GroupKiller {
    pid_t group;
    // A negative pid sends the signal to the whole process group.
    ~GroupKiller() { ::kill(-group, SIGKILL); }
};

std::optional<json> event_of(const fs::path& file, std::string_view kind) {
    // Returns the first logged event of the given kind.
    for (auto& e : test::read_fake_events(file))
        if (e.value("event", "") == kind) return e;
    return std::nullopt;
}

TEST(FakeLbrynet, StatusAnswerHasTheDaemonsEnvelope) {
    test::TempDir dir;
    auto daemon = test::start_fake_lbrynet(dir.path());
    ASSERT_TRUE(daemon) << daemon.error();

    // Even when asked with an id, none comes back.
    auto [head, body] = split(test::raw_exchange(daemon->port, post(R"({"id":1,"method":"status","params":{}})")));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("\r\nContent-Type: application/json; charset=utf-8"), std::string::npos) << head;
    // No Access-Control headers without an allowed origin.
    EXPECT_EQ(head.find("Access-Control"), std::string::npos) << head;

    json j = json::parse(body);
    // The body must equal the parsed JSON re-dumped with two-space indent plus a newline. Because
    // the library keeps object keys sorted by default, this checks sorted keys too.
    EXPECT_EQ(body, j.dump(2) + "\n");  // indent 2, keys sorted, trailing newline
    EXPECT_EQ(j.size(), 2u);
    EXPECT_EQ(j["jsonrpc"], "2.0");
    EXPECT_FALSE(j.contains("id"));
    const json& result = j["result"];
    for (const char* member : {"installation_id", "is_running", "skipped_components", "startup_status", "ffmpeg_status"})
        EXPECT_TRUE(result.contains(member)) << member;
    EXPECT_EQ(result["startup_status"].size(), 14u);
    for (const auto& [name, flag] : result["startup_status"].items()) EXPECT_TRUE(flag.is_boolean()) << name;
    EXPECT_EQ(result["wallet"]["connected"], "spv17.lbry.com:50001");
}

TEST(FakeLbrynet, WalletIsAbsentForAMomentAfterTheApiComesUp) {
    test::TempDir dir;
    // The wallet stays absent for two seconds after start-up: the API already answers, but status
    // carries no wallet, and it is then polled every 100 ms for up to 15 s.
    auto daemon = test::start_fake_lbrynet(dir.path(), {"--fake-wallet-delay", "2"});
    ASSERT_TRUE(daemon) << daemon.error();
    Runtime rt;
    const Endpoints e = at(daemon->port);

    EXPECT_TRUE(rt.run_blocking(is_rpc_reachable(e)));
    EXPECT_EQ(rt.run_blocking(query_status(e)), std::nullopt);
    std::optional<WalletInfo> wallet;
    for (auto until = Clock::now() + 15s; !wallet && Clock::now() < until; std::this_thread::sleep_for(100ms))
        wallet = rt.run_blocking(query_status(e));
    ASSERT_TRUE(wallet);
    EXPECT_TRUE(wallet->connected);
}

TEST(FakeLbrynet, WalletFollowsTheStateFile) {
    test::TempDir dir;
    const fs::path state = dir / "wallet-state";
    auto daemon = test::start_fake_lbrynet(dir / "d", {"--fake-state-file", state.string()});
    ASSERT_TRUE(daemon) << daemon.error();
    Runtime rt;
    const Endpoints e = at(daemon->port);

    struct Row {
        std::string content;
        std::optional<WalletInfo> wallet;
    };
    const std::vector<Row> rows{
        {"disconnected\n", WalletInfo{false, {}, {}, {}, 0}},
        {R"({"wallet":"connected","server":"hub.lbry.grin.io:50001","blocks":10,"blocks_behind":2})",
         WalletInfo{true, "hub.lbry.grin.io:50001", 10, 2, 1}},
        {R"({"wallet":"dropped","blocks":11,"blocks_behind":0})", WalletInfo{false, {}, 11, 0, 0}},
        {"absent", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.content);
        // The temporary stream is flushed and closed at the end of this statement, before the
        // query reads the file.
        std::ofstream(state) << row.content;
        EXPECT_EQ(rt.run_blocking(query_status(e)), row.wallet);
    }
}

TEST(FakeLbrynet, RefusalsAndRoutesLikeTheDaemon) {
    test::TempDir dir;
    auto closed = test::start_fake_lbrynet(dir / "closed");
    // One daemon refuses foreign origins; the other allows any origin.
    auto open = test::start_fake_lbrynet(dir / "open", {"--allowed-origin", "*"});
    ASSERT_TRUE(closed) << closed.error();
    ASSERT_TRUE(open) << open.error();
    const std::string status = R"({"method":"status","params":{}})";
    const std::string ext = "Origin: chrome-extension://kestrow-companion\r\n";

    struct Row {
        const char* name;
        std::uint16_t port;
        std::string request;
        std::vector<std::string> in_head;  // status line first
        std::optional<std::string> body;   // exact, when it matters
    };
    const std::vector<Row> rows{
        {"foreign Origin refused", closed->port, post(status, ext),
         {"HTTP/1.1 403 Forbidden", "Content-Type: text/plain"}, "403: Forbidden"},
        {"any Origin allowed", open->port, post(status, ext),
         {"HTTP/1.1 200 OK", "Access-Control-Allow-Origin: *", "Access-Control-Allow-Methods: *",
          "Access-Control-Allow-Headers: *"},
         std::nullopt},
        {"GET is not allowed", closed->port, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         {"HTTP/1.1 405 Method Not Allowed", "Allow: OPTIONS,POST"}, std::nullopt},
        {"unknown path", closed->port, post(status, "", "/nowhere"), {"HTTP/1.1 404 Not Found"}, std::nullopt},
        {"body that is not JSON", closed->port, post("status please"),
         {"HTTP/1.1 500 Internal Server Error", "Content-Type: text/plain", "Connection: close"}, std::nullopt},
        {"OPTIONS with an allowed origin", open->port, "OPTIONS / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         {"HTTP/1.1 200 OK", "Access-Control-Allow-Origin: *"}, ""},
        {"OPTIONS without one: dropped unanswered", closed->port,
         "OPTIONS / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", {}, ""},
        {"unknown method", closed->port, post(R"({"method":"nope","params":{}})"), {"HTTP/1.1 200 OK"},
         "{\n  \"error\": {\n    \"code\": -32601,\n    \"data\": {},\n    \"message\": \"Invalid method requested: nope.\"\n"
         "  },\n  \"jsonrpc\": \"2.0\"\n}\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string raw = test::raw_exchange(row.port, row.request);
        auto [head, body] = split(raw);
        // An empty in_head marks a connection closed without a single byte sent back.
        if (row.in_head.empty()) {
            EXPECT_EQ(raw, "");
        } else {
            EXPECT_TRUE(head.starts_with(row.in_head.front())) << head;
        }
        for (const auto& part : row.in_head) EXPECT_NE(head.find(part), std::string::npos) << part << "\n" << head;
        if (row.body) {
            EXPECT_EQ(body, *row.body);
        }
    }

    // The request log saw the refused Origin.
    bool logged = false;
    for (auto& e : test::read_fake_events(closed->events_file()))
        logged |= e.value("origin", json()) == "chrome-extension://kestrow-companion" && e["status"] == 403;
    EXPECT_TRUE(logged);
}

TEST(FakeLbrynet, StopIsAnsweredThenItExitsCleanlyAndQuietly) {
    test::TempDir dir;
    Wrapped w = run_wrapped(dir.path(), test::fake_lbrynet_args(dir.path()));
    auto port = test::wait_for_fake_port(w.process, dir.path());
    ASSERT_TRUE(port) << port.error();
    Runtime rt;

    const auto asked = Clock::now();
    // The stop call must be answered. The process may then take a while to exit, which the 300 ms
    // lower bound below checks.
    EXPECT_TRUE(rt.run_blocking(try_rpc_stop(at(*port))));
    ASSERT_TRUE(w.wait_until_ended(10s));
    EXPECT_GE(Clock::now() - asked, 300ms);  // answered first, gone about half a second later

    // "0\n" is what the wrapper's "echo $?" wrote.
    EXPECT_EQ(slurp(w.status), "0\n");
    EXPECT_EQ(slurp(w.out), "");  // nothing ever on standard output
    EXPECT_NE(slurp(w.err).find("Shutting down"), std::string::npos);
    // The first request event in the log is the stop call itself.
    auto stop = event_of(dir / "events.jsonl", "request");
    ASSERT_TRUE(stop);
    EXPECT_EQ((*stop)["method"], "stop");
    EXPECT_EQ(event_of(dir / "events.jsonl", "exit").value()["reason"], "stop");
    EXPECT_FALSE(rt.run_blocking(is_rpc_reachable(at(*port))));
}

TEST(FakeLbrynet, SigtermEndsItWithStatusZero) {
    test::TempDir dir;
    Wrapped w = run_wrapped(dir.path(), test::fake_lbrynet_args(dir.path()));
    ASSERT_TRUE(test::wait_for_fake_port(w.process, dir.path()));
    auto start = event_of(dir / "events.jsonl", "start");
    ASSERT_TRUE(start);
    ::kill((*start)["pid"].get<pid_t>(), SIGTERM);
    ASSERT_TRUE(w.wait_until_ended(10s));
    EXPECT_EQ(slurp(w.status), "0\n");
}

TEST(FakeLbrynet, IgnoringStopItKeepsRunning) {
    test::TempDir dir;
    // The stop is answered but then ignored, so a second later the process is still running and
    // still reachable.
    auto daemon = test::start_fake_lbrynet(dir.path(), {"--fake-ignore-stop", "1", "--fake-stop-delay", "0.1"});
    ASSERT_TRUE(daemon) << daemon.error();
    Runtime rt;
    EXPECT_TRUE(rt.run_blocking(try_rpc_stop(at(daemon->port))));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(daemon->process.try_wait(), ChildProcess::ExitCheck::Running);
    EXPECT_TRUE(rt.run_blocking(is_rpc_reachable(at(daemon->port))));
}

TEST(FakeLbrynet, PortAlreadyTakenLogsAndExitsZero) {
    // The holder keeps the port occupied, so the fake cannot bind it. It logs the failure, exits
    // with status 0, and prints nothing on standard output.
    test::LoopbackServer holder([](test::Connection& c) { c.hold(); });
    test::TempDir dir;
    auto args = test::fake_lbrynet_args(dir.path(), {"--api", "127.0.0.1:" + std::to_string(holder.port())});
    Wrapped w = run_wrapped(dir.path(), args);
    ASSERT_TRUE(w.wait_until_ended(20s));
    EXPECT_EQ(slurp(w.status), "0\n");
    EXPECT_NE(slurp(w.err).find("RPC server failed to bind"), std::string::npos) << slurp(w.err);
    EXPECT_EQ(slurp(w.out), "");
}

TEST(FakeLbrynet, AsTwoProcessesOnlyAGroupSignalReachesTheDaemon) {
    test::TempDir dir;
    auto daemon = test::start_fake_lbrynet(dir.path(), {"--fake-two-processes", "1"});
    ASSERT_TRUE(daemon) << daemon.error();
    auto start = event_of(daemon->events_file(), "start");
    ASSERT_TRUE(start);
    EXPECT_NE((*start)["pid"].get<pid_t>(), daemon->process.pid());  // the daemon is not the launched process
    // If any assertion below stops the test early, the whole group is still killed at scope exit.
    GroupKiller cleanup{daemon->process.pid()};
    Runtime rt;
    const Endpoints e = at(daemon->port);

    ::kill(daemon->process.pid(), SIGKILL);  // the launcher alone
    ASSERT_TRUE(
        [&] {
            for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(20ms))
                if (daemon->process.try_wait() != ChildProcess::ExitCheck::Running) return true;
            return false;
        }());
    EXPECT_TRUE(rt.run_blocking(is_rpc_reachable(e)));  // orphaned, still holding the port

    ::kill(-daemon->process.pid(), SIGKILL);  // the whole group
    // After the group kill the port is polled until it stops answering, for up to 10 s.
    bool gone = false;
    for (auto until = Clock::now() + 10s; !gone && Clock::now() < until; std::this_thread::sleep_for(20ms))
        gone = !rt.run_blocking(is_rpc_reachable(e));
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace kc::daemon
