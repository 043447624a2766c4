// The four API exchanges against real listeners on loopback: silent, refusing,
// erring, hostile, and the substitute daemon in each of its wallet states.
#include "daemon/api_client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "support/fake_lbrynet.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

namespace kc::daemon {

// Lets gtest print a WalletInfo in failure messages as its JSON dump; it has to sit in
// WalletInfo's own namespace, kc::daemon, for gtest's argument-dependent lookup to find it.
void PrintTo(const WalletInfo& w, std::ostream* os) { *os << to_json(w).dump(); }

namespace {

using namespace std::chrono_literals;
using platform::Runtime;
using platform::Task;
using test::Connection;
using test::LoopbackServer;
using Clock = std::chrono::steady_clock;

// Aims the API at loopback on the given port and leaves every other Endpoints field at its
// default.
Endpoints at(std::uint16_t port) {
    Endpoints e;
    e.api_host = "127.0.0.1";
    e.api_port = port;
    return e;
}

// Builds a whole HTTP/1.1 answer with an exact Content-Length. extra_headers is spliced in just
// before the blank line, so it must end in its own CRLF. For example, http_answer("200 OK", "{}")
// gives a head ending "Content-Length: 2\r\n\r\n" followed by "{}".
std::string http_answer(std::string_view status_line, std::string_view body, std::string_view extra_headers = "") {
    return "HTTP/1.1 " + std::string(status_line) + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n" + std::string(body);
}

// Reads each request, answers with the same bytes, then waits for the client to hang up.
LoopbackServer::Handler answering(std::string answer) {
    // An empty read means the client closed before sending anything, so nothing is answered. The
    // connection is held rather than closed, so the client must end the answer from Content-Length
    // alone and not from end of stream.
    return [answer = std::move(answer)](Connection& c) {
        if (c.read_request().empty()) return;
        c.send(answer);
        c.hold();
    };
}

// What the four exchanges made of one listener.
struct Outcome {
    // Each member holds one exchange's result: reachable from is_rpc_reachable, wallet from
    // query_status, probe from probe_extension_rpc and stop from try_rpc_stop.
    bool reachable;
    std::optional<WalletInfo> wallet;
    bool probe;
    Result<> stop;
};

// Each exchange runs to completion before the next starts. The braced initialiser is evaluated
// left to right, so the calls reach the listener in member order.
Outcome all_four(Runtime& rt, const Endpoints& e) {
    return {rt.run_blocking(is_rpc_reachable(e)), rt.run_blocking(query_status(e)),
            rt.run_blocking(probe_extension_rpc(e)), rt.run_blocking(try_rpc_stop(e))};
}

template <typename T>
std::pair<T, Clock::duration> timed(Runtime& rt, Task<T> task) {
    // The clock brackets run_blocking as a whole, so the duration also includes the time spent
    // handing the task to the runtime and back.
    auto start = Clock::now();
    T value = rt.run_blocking(std::move(task));
    return {std::move(value), Clock::now() - start};
}

// ---------------------------------------------------------------------------
// What goes on the wire

struct SeenRequest {
    std::string request_line;
    // Repeated header names keep only their last value, since each one overwrites the map entry.
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

// Cuts the raw request at the first blank line into head and body. The first head line becomes the
// request line, and each later line is split at its first colon into a lower-cased name and a
// value with leading spaces removed. For example, "Content-Length:  2" becomes {"content-length",
// "2"}.
SeenRequest split_request(const std::string& raw) {
    SeenRequest r;
    auto head_end = raw.find("\r\n\r\n");
    std::string head = raw.substr(0, head_end);
    r.body = raw.substr(head_end + 4);
    std::size_t pos = head.find("\r\n");
    r.request_line = head.substr(0, pos);
    // pos marks the CRLF before the line being read, and next marks the CRLF after it, or npos for
    // the last line. For example, with the head "POST / HTTP/1.1\r\nHost: a", pos is 15, next is
    // npos and line is "Host: a".
    while (pos != std::string::npos) {
        std::size_t next = head.find("\r\n", pos + 2);
        std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
        auto colon = line.find(':');
        std::string name = line.substr(0, colon);
        // Each char is converted through unsigned char because std::tolower is undefined for
        // negative values other than EOF.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.headers[name] = value;
        pos = next;
    }
    return r;
}

// One server records every request it gets. Each row runs one exchange and compares the most
// recent request against an exact request line, an exact body and an exact header map. Only the
// extension probe carries an Origin header.
TEST(ApiClientWire, EachExchangeSendsExactlyItsRequest) {
    std::mutex mutex;
    std::vector<std::string> seen;
    // The handler may run on another thread than the test body, so seen is only touched under the
    // mutex.
    LoopbackServer server([&](Connection& c) {
        std::string request = c.read_request();
        {
            std::lock_guard lock(mutex);
            // The request is recorded before the answer is sent, so by the time run_blocking
            // returns with that answer the entry is already in seen.
            seen.push_back(request);
        }
        c.send(http_answer("200 OK", "{}"));
        c.hold();
    });
    Runtime rt;
    const Endpoints e = at(server.port());

    struct Row {
        const char* name;
        std::function<void()> call;
        std::string body;
        std::optional<std::string> origin;
    };
    const std::vector<Row> rows{
        {"is_rpc_reachable", [&] { rt.run_blocking(is_rpc_reachable(e)); }, R"({"method":"status","params":{}})", {}},
        {"query_status", [&] { rt.run_blocking(query_status(e)); }, R"({"method":"status","params":{}})", {}},
        {"probe_extension_rpc", [&] { rt.run_blocking(probe_extension_rpc(e)); }, R"({"method":"status","params":{}})",
         "chrome-extension://kestrow-companion"},
        {"try_rpc_stop", [&] { rt.run_blocking(try_rpc_stop(e)); }, R"({"method":"stop","params":{}})", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.call();
        std::string raw;
        {
            std::lock_guard lock(mutex);
            ASSERT_FALSE(seen.empty());
            raw = seen.back();
        }
        SeenRequest r = split_request(raw);
        EXPECT_EQ(r.request_line, "POST / HTTP/1.1");
        EXPECT_EQ(r.body, row.body);
        std::map<std::string, std::string> expected{
            {"host", "127.0.0.1:" + std::to_string(server.port())},
            {"content-type", "application/json"},
            {"content-length", std::to_string(row.body.size())},
        };
        if (row.origin) expected["origin"] = *row.origin;
        // Nothing else: no Expect, no Accept, no User-Agent, no chunking.
        EXPECT_EQ(r.headers, expected);
    }
    // Four connections for four exchanges means no connection was reused between exchanges.
    EXPECT_EQ(server.connections(), 4);  // a fresh connection for every exchange
}

// Every proxy variable points at a listener that would report a connected wallet, and the no-proxy
// lists are cleared, while the exchanges aim at a closed port. Had any exchange gone through the
// proxy, it would have succeeded and the proxy would have counted a connection.
TEST(ApiClientWire, ProxyVariablesDoNotCaptureLoopbackTraffic) {
    LoopbackServer proxy(answering(http_answer("200 OK", R"({"result":{"wallet":{"connected":"proxy:1"}}})")));
    // Nothing listens on this port, so a connection to it is refused, as the next test relies on.
    test::ClosedPort nothing;
    const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
    const char* names[] = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
    for (const char* n : names) setenv(n, proxy_url.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");

    Runtime rt;
    Outcome o = all_four(rt, at(nothing.port()));
    // The variables are removed straight after the exchanges so that later tests in the same
    // process do not see them.
    for (const char* n : names) unsetenv(n);

    EXPECT_FALSE(o.reachable);
    EXPECT_FALSE(o.wallet);
    EXPECT_FALSE(o.probe);
    EXPECT_FALSE(o.stop);
    EXPECT_EQ(proxy.connections(), 0);
}

// ---------------------------------------------------------------------------
// Failures of transport and time

TEST(ApiClientFailures, NothingListeningFailsAtOnce) {
    // A refused connection must fail at once and not wait for a deadline. The stop error must be
    // of kind Rpc and name the port in its message.
    test::ClosedPort nothing;
    Runtime rt;
    const Endpoints e = at(nothing.port());

    auto [reachable, took] = timed(rt, is_rpc_reachable(e));
    EXPECT_FALSE(reachable);
    EXPECT_LT(took, 1s);  // a refused connection, not a deadline

    EXPECT_FALSE(rt.run_blocking(query_status(e)));
    EXPECT_FALSE(rt.run_blocking(probe_extension_rpc(e)));
    Result<> stop = rt.run_blocking(try_rpc_stop(e));
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().kind, AppError::Kind::Rpc);
    // The whole message is streamed on failure so that a wrong wording shows up in the test log.
    EXPECT_NE(stop.error().message.find(std::to_string(nothing.port())), std::string::npos) << stop.error().message;
}

TEST(ApiClientFailures, SilentServerRunsEachExchangeToItsOwnDeadline) {
    // The handler never reads or answers, so each exchange can only end on its own deadline.
    LoopbackServer silent([](Connection& c) { c.hold(); });
    Runtime rt;
    const Endpoints e = at(silent.port());

    // The four run side by side; each is timed from its own start.
    struct Times {
        Clock::duration reachable, status, probe, stop;
    } t{};
    // Every result starts at the opposite of its expected value, so each check proves that the
    // exchange actually wrote its result.
    bool reachable = true, probe = true;
    std::optional<WalletInfo> wallet = WalletInfo{};
    Result<> stop;
    // The coroutine takes everything as parameters rather than captures, so its frame never refers
    // to the lambda object. Because out is auto&, the same coroutine serves the bool, the optional
    // and the Result.
    auto measure = [](auto task, auto& out, Clock::duration& took) -> Task<void> {
        auto start = Clock::now();
        out = co_await std::move(task);
        took = Clock::now() - start;
    };
    // Spawning all four on the runtime's io context lets them overlap, so the test takes about the
    // longest deadline, near 4 s, rather than the sum of all four.
    auto a = asio::co_spawn(rt.io(), measure(is_rpc_reachable(e), reachable, t.reachable), asio::use_future);
    auto b = asio::co_spawn(rt.io(), measure(query_status(e), wallet, t.status), asio::use_future);
    auto c = asio::co_spawn(rt.io(), measure(probe_extension_rpc(e), probe, t.probe), asio::use_future);
    auto d = asio::co_spawn(rt.io(), measure(try_rpc_stop(e), stop, t.stop), asio::use_future);
    // Each get blocks the test thread until its coroutine finishes and rethrows any exception the
    // coroutine raised. The locals it writes to outlive these calls.
    a.get();
    b.get();
    c.get();
    d.get();

    EXPECT_FALSE(reachable);
    EXPECT_FALSE(wallet);
    EXPECT_FALSE(probe);
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().kind, AppError::Kind::Rpc);
    EXPECT_FALSE(stop.error().message.empty());

    // Never before the deadline; the upper bounds only allow for a busy machine.
    EXPECT_GE(t.reachable, 1950ms);
    EXPECT_LT(t.reachable, 3500ms);
    EXPECT_GE(t.status, 2950ms);
    EXPECT_LT(t.status, 4500ms);
    EXPECT_GE(t.probe, 2950ms);
    EXPECT_LT(t.probe, 4500ms);
    EXPECT_GE(t.stop, 3950ms);
    EXPECT_LT(t.stop, 5500ms);
}

// ---------------------------------------------------------------------------
// Whatever listens on the port: answers judged, hostile ones survived

std::string status_body_with_blocks(std::size_t total_size) {
    // The small status body is padded with trailing spaces up to exactly total_size bytes. JSON
    // allows trailing whitespace, so only the size changes and the body still reads as blocks 7.
    std::string body = R"({"result":{"wallet":{"blocks":7}}})";
    body.append(total_size - body.size(), ' ');
    return body;
}

// Sends a head and then an endless stream, until the client hangs up.
LoopbackServer::Handler endless(std::string head, std::string unit) {
    // Sends the head, then 64 KiB chunks, stopping at the first failed send, which happens once
    // the client has gone. The total is capped at 512 MiB so that a client which never gives up
    // still ends the test. The per-case check demands that less than 64 MiB was sent, which means
    // the client must hang up far earlier than the cap.
    return [head = std::move(head), unit = std::move(unit)](Connection& c) {
        if (c.read_request().empty()) return;
        if (!c.send(head)) return;
        std::string chunk;
        while (chunk.size() < (64u << 10)) chunk += unit;
        for (std::size_t sent = 0; sent < (512u << 20); sent += chunk.size())
            if (!c.send(chunk)) return;
    };
}

// These are the expected outcomes of one handler. The probe is expected to match reachable, and
// stop_ok says whether try_rpc_stop returns success.
struct ListenerCase {
    const char* name;
    LoopbackServer::Handler handler;
    bool reachable;
    std::optional<WalletInfo> wallet;
    bool stop_ok;
};

// Reachability requires a final 2xx status, whatever the body holds; 3xx, 4xx and 5xx count as
// unreachable. A wallet comes only from a body that parses and fits max_status_body. Stop succeeds
// whenever a complete response head arrives, even with an error status or a cut-off body, and
// fails only when no head arrives at all.
TEST(ApiClientListeners, EveryKindOfAnswerIsJudgedAndNoneHurts) {
    const WalletInfo seven{false, std::nullopt, 7, std::nullopt, std::nullopt};
    std::vector<ListenerCase> cases;
    cases.push_back({"500 for everything", answering(http_answer("500 Internal Server Error", "oops")), false,
                     std::nullopt, true});
    cases.push_back({"403 text/plain", answering("HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\n"
                                                 "Content-Length: 14\r\n\r\n403: Forbidden"),
                     false, std::nullopt, true});
    cases.push_back({"2xx with a body that is not JSON", answering(http_answer("200 OK", "<html>hello</html>")), true,
                     std::nullopt, true});
    cases.push_back({"204 without a body", answering("HTTP/1.1 204 No Content\r\n\r\n"), true, std::nullopt, true});
    // The interim 100 is skipped, and the 200 answer that follows it is the one judged.
    cases.push_back({"interim 100 before the answer",
                     answering("HTTP/1.1 100 Continue\r\n\r\n" + http_answer("200 OK", R"({"result":{"wallet":{"blocks":7}}})")),
                     true, seven, true});
    // The redirect counts as a non-2xx answer, and its Location is never contacted.
    cases.push_back({"redirect is not followed",
                     answering("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"), false,
                     std::nullopt, true});
    cases.push_back({"not HTTP at all", answering("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n"), false, std::nullopt, false});
    cases.push_back({"binary garbage then close",
                     [](Connection& c) {
                         c.read_request();
                         std::string bytes{'\0', '\xff', '\x13', '\x37'};
                         bytes += "garbage\r\n\r\n";
                         c.send(bytes);
                     },
                     false, std::nullopt, false});
    cases.push_back({"head cut off", [](Connection& c) {
                         c.read_request();
                         c.send("HTTP/1.1 200 OK\r\nContent-Le");
                     },
                     false, std::nullopt, false});
    cases.push_back({"body cut off", [](Connection& c) {
                         c.read_request();
                         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n{\"result\":{\"wallet\":{");
                     },
                     true, std::nullopt, true});
    // Exactly max_status_body bytes still yields the wallet. One byte more drops the wallet, while
    // the 2xx status keeps the listener reachable.
    cases.push_back({"body exactly at the limit", answering(http_answer("200 OK", status_body_with_blocks(max_status_body))),
                     true, seven, true});
    cases.push_back({"body one byte over the limit",
                     answering(http_answer("200 OK", status_body_with_blocks(max_status_body + 1))), true, std::nullopt,
                     true});
    // The body is valid JSON nested a million levels deep, and it yields no wallet without
    // bringing the client down.
    cases.push_back({"deeply nested body", answering(http_answer("200 OK", std::string(1u << 20, '[') + std::string(1u << 20, ']'))),
                     true, std::nullopt, true});
    // The head has no Content-Length, so the body runs until the connection closes, which it never
    // does. The client has to cut the body off itself, and the 200 status still counts as
    // reachable.
    cases.push_back({"endless body", endless("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"result\":", " "),
                     true, std::nullopt, true});
    // The head never ends, so no status line is ever complete and every exchange fails, stop
    // included.
    cases.push_back({"endless head", endless("HTTP/1.1 200 OK\r\n", "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n"), false,
                     std::nullopt, false});

    Runtime rt;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.handler);
        Outcome o = all_four(rt, at(server.port()));
        EXPECT_EQ(o.reachable, c.reachable);
        EXPECT_EQ(o.wallet, c.wallet);
        EXPECT_EQ(o.probe, c.reachable);
        EXPECT_EQ(o.stop.has_value(), c.stop_ok);
        // Every failed stop, whether the answer was garbage, cut off or endless, must report kind
        // Rpc.
        if (!o.stop) {
            EXPECT_EQ(o.stop.error().kind, AppError::Kind::Rpc);
        }
        // The limits cut a stream off early: what was sent at all stays far
        // below what a reader without limits would have swallowed.
        EXPECT_LT(server.bytes_sent(), 64u << 20);
    }
}

// ---------------------------------------------------------------------------
// The substitute daemon

TEST(ApiClientDaemon, WalletStatesReadFromTheDaemon) {
    // The substitute daemon is started in each wallet state with the same server, block height and
    // blocks-behind values. "absent" yields no wallet, "disconnected" reports only zero available
    // servers, "connected" reports every member, and "dropped" keeps the block counts while
    // reporting not connected and zero servers.
    struct Row {
        const char* state;
        std::optional<WalletInfo> wallet;
    };
    const std::vector<Row> rows{
        {"absent", std::nullopt},
        {"disconnected", WalletInfo{false, std::nullopt, std::nullopt, std::nullopt, 0}},
        {"connected", WalletInfo{true, "spv19.lbry.com:50001", 1234567, 89, 1}},
        {"dropped", WalletInfo{false, std::nullopt, 1234567, 89, 0}},
    };
    Runtime rt;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.state);
        // Each row gets its own temporary directory, so one daemon's files never meet another's.
        test::TempDir dir;
        auto daemon = test::start_fake_lbrynet(dir.path(), {"--fake-wallet", row.state, "--fake-server",
                                                            "spv19.lbry.com:50001", "--fake-blocks", "1234567",
                                                            "--fake-blocks-behind", "89"});
        ASSERT_TRUE(daemon) << daemon.error();
        const Endpoints e = at(daemon->port);
        EXPECT_TRUE(rt.run_blocking(is_rpc_reachable(e)));
        EXPECT_EQ(rt.run_blocking(query_status(e)), row.wallet);
        // A daemon started without an allowed origin refuses the extension's.
        EXPECT_FALSE(rt.run_blocking(probe_extension_rpc(e)));
        EXPECT_TRUE(rt.run_blocking(try_rpc_stop(e)));
    }
}

// The probe is accepted only when the allowed origin is "*" or matches the extension's origin
// exactly.
TEST(ApiClientDaemon, ExtensionProbeFollowsTheAllowedOrigin) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool accepted;
    };
    const std::vector<Row> rows{
        {"no allowed origin", {}, false},
        {"any origin", {"--allowed-origin", "*"}, true},
        {"exactly the extension", {"--allowed-origin", "chrome-extension://kestrow-companion"}, true},
        {"another extension", {"--allowed-origin", "chrome-extension://someone-else"}, false},
    };
    Runtime rt;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        auto daemon = test::start_fake_lbrynet(dir.path(), row.args);
        ASSERT_TRUE(daemon) << daemon.error();
        const Endpoints e = at(daemon->port);
        EXPECT_EQ(rt.run_blocking(probe_extension_rpc(e)), row.accepted);
        // Without an Origin every request passes, whatever the setting.
        EXPECT_TRUE(rt.run_blocking(is_rpc_reachable(e)));
        EXPECT_TRUE(rt.run_blocking(query_status(e)));
    }
}

// ---------------------------------------------------------------------------
// Reading a status body

TEST(WalletFromStatusBody, Table) {
    // This is the largest value a uint64 holds, 2^64 - 1. The "2^64" row is this value plus one.
    const std::string max = "18446744073709551615";
    // Wraps the given members into a full JSON-RPC body at result.wallet.
    auto wallet = [](std::string members) { return R"({"jsonrpc":"2.0","result":{"wallet":{)" + members + "}}}"; };
    // An engaged WalletInfo with every member left at its default: the wallet object was there,
    // but none of its members counted.
    const WalletInfo nothing{};
    struct Row {
        const char* name;
        std::string body;
        std::optional<WalletInfo> expected;
    };
    // Connected is true only when given as a string, even an empty one. A number member is kept
    // only when it is a plain non-negative integer that fits in 64 bits, so 12.0, 1e3, -1, -0,
    // "12", 0.5 and 2^64 are all dropped. A dropped member leaves the other members intact. A
    // result or wallet that is missing or not an object, or a body that is not valid JSON, gives
    // nullopt, while a wallet that is not an object gives an empty WalletInfo.
    const std::vector<Row> rows{
        {"connected null, blocks 0", wallet(R"("connected":null,"blocks":0)"), WalletInfo{false, {}, 0, {}, {}}},
        {"connected to a server", wallet(R"("connected":"spv17.lbry.com:50001","blocks":1563071,"blocks_behind":3,"available_servers":1)"),
         WalletInfo{true, "spv17.lbry.com:50001", 1563071, 3, 1}},
        {"connected as the empty text", wallet(R"("connected":"")"), WalletInfo{true, "", {}, {}, {}}},
        {"connected as true", wallet(R"("connected":true)"), nothing},
        {"connected as a number", wallet(R"("connected":1)"), nothing},
        {"connected as an object", wallet(R"("connected":{"host":"x"})"), nothing},
        {"connected as a list", wallet(R"("connected":["x"])"), nothing},
        {"blocks 12.0", wallet(R"("blocks":12.0,"blocks_behind":4,"available_servers":2)"), WalletInfo{false, {}, {}, 4, 2}},
        {"blocks -1", wallet(R"("blocks":-1,"blocks_behind":4,"available_servers":2)"), WalletInfo{false, {}, {}, 4, 2}},
        {"blocks \"12\"", wallet(R"("blocks":"12","blocks_behind":4,"available_servers":2)"), WalletInfo{false, {}, {}, 4, 2}},
        {"blocks 1e3", wallet(R"("blocks":1e3,"blocks_behind":4)"), WalletInfo{false, {}, {}, 4, {}}},
        {"blocks 1E3", wallet(R"("blocks":1E3)"), nothing},
        {"blocks 0.5", wallet(R"("blocks":0.5)"), nothing},
        {"blocks -0", wallet(R"("blocks":-0)"), nothing},
        {"blocks true", wallet(R"("blocks":true)"), nothing},
        {"blocks 2^64", wallet(R"("blocks":18446744073709551616)"), nothing},
        {"blocks 2^64 - 1", wallet(R"("blocks":)" + max + R"(,"blocks_behind":)" + max + R"(,"available_servers":)" + max),
         WalletInfo{false, {}, UINT64_MAX, UINT64_MAX, UINT64_MAX}},
        {"other members ignored", R"({"id":7,"jsonrpc":"2.0","error":{"code":1},"result":{"is_running":true,"wallet":{"servers":[{"host":"a"}],"connected_features":{"blocks":5},"blocks":9}}})",
         WalletInfo{false, {}, 9, {}, {}}},
        {"deep nesting inside the wallet", wallet(std::string(R"("x":)") + std::string(100000, '[') + std::string(100000, ']') + R"(,"blocks":5)"),
         WalletInfo{false, {}, 5, {}, {}}},
        {"last of duplicate members wins", wallet(R"("blocks":1,"blocks":2,"connected":"a","connected":null)"),
         WalletInfo{false, {}, 2, {}, {}}},
        {"last of duplicate results wins", R"({"result":{"wallet":{"blocks":1}},"result":null})", std::nullopt},
        {"wallet a string", R"({"result":{"wallet":"spv17.lbry.com:50001"}})", nothing},
        {"wallet null", R"({"result":{"wallet":null}})", nothing},
        {"wallet a list", R"({"result":{"wallet":[{"connected":"x"}]}})", nothing},
        {"result null", R"({"jsonrpc":"2.0","result":null})", std::nullopt},
        {"result a list", R"({"result":[{"wallet":{}}]})", std::nullopt},
        {"no result", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"nope"}})", std::nullopt},
        {"result without wallet", R"({"result":{"is_running":false}})", std::nullopt},
        {"wallet outside result", R"({"wallet":{"connected":"x"},"result":{}})", std::nullopt},
        {"wallet one level too deep", R"({"result":{"status":{"wallet":{"connected":"x"}}}})", std::nullopt},
        {"top level a list", R"([{"result":{"wallet":{}}}])", std::nullopt},
        {"not JSON", "<html>", std::nullopt},
        {"empty", "", std::nullopt},
        {"truncated", R"({"result":{"wallet":{"blocks":1)", std::nullopt},
        {"trailing garbage", R"({"result":{"wallet":{}}} x)", std::nullopt},
        {"invalid UTF-8 in a text", "{\"result\":{\"wallet\":{\"connected\":\"\xff\xfe\"}}}", std::nullopt},
        {"NUL at the end", std::string("{\"result\":{\"wallet\":{}}}\0", 25), std::nullopt},
        {"NUL then more", std::string("{\"result\":{\"wallet\":{}}}\0{]", 27), std::nullopt},
    };
    // Each row is traced by its name, so a failure names the row that broke.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(wallet_from_status_body(row.body), row.expected);
    }
}

TEST(WalletInfoJson, MembersInTheirFixedOrder) {
    // All five members are always written in this order; connected is false and every other absent
    // member is null.
    EXPECT_EQ(to_json(WalletInfo{true, "spv17.lbry.com:50001", 1563071, 12, 1}).dump(),
              R"({"connected":true,"connected_server":"spv17.lbry.com:50001","blocks":1563071,"blocks_behind":12,"available_servers":1})");
    EXPECT_EQ(to_json(WalletInfo{}).dump(),
              R"({"connected":false,"connected_server":null,"blocks":null,"blocks_behind":null,"available_servers":null})");
}

}  // namespace
}  // namespace kc::daemon
