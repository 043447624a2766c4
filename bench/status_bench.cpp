// How long one status report takes: with nothing on the port, and with a
// healthy substitute daemon, next to a bare libcurl loop that makes the same
// three requests. Prints figures; asserts nothing.
#include <curl/curl.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/fake_lbrynet.h"
#include "../tests/support/loopback_server.h"
#include "daemon/status_report.h"
#include "platform/async_mutex.h"
#include "platform/runtime.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kc::daemon::DaemonManager;
using kc::platform::AsyncMutex;
using kc::platform::Runtime;

struct Figures {
    // Microseconds: the median, the 99th percentile and the mean of one sample set.
    double p50_us, p99_us, mean_us;
};

// Sorts a copy and picks the value at index floor(q × n), kept below n: with n = 2000, p50 is
// index 1000 and p99 is index 1980; with 600, they are 300 and 594.
Figures figures(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))]; };
    return {at(0.50), at(0.99), sum / us.size()};
}

void print(const char* what, std::size_t n, const Figures& f) {
    std::printf("%-44s n=%-5zu p50 %9.1f us   p99 %9.1f us   mean %9.1f us\n", what, n, f.p50_us, f.p99_us, f.mean_us);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Returning the full size tells libcurl every byte was taken; returning anything less aborts the
// transfer.
size_t keep_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// What a plain libcurl client does for one request: fresh handle, POST, read it all.
bool bare_post(const std::string& url, const char* body, bool with_origin) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (with_origin) headers = curl_slist_append(headers, "Origin: chrome-extension://kestrow-companion");
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 3000L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && status >= 200 && status <= 299;
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Runtime rt;
    const int no_daemon_calls = 2000;
    const int healthy_calls = 600;

    // Nothing on the port: one refused connection per report.
    {
        // A port with nothing listening, so each connection attempt is refused.
        kc::test::ClosedPort closed;
        AsyncMutex<DaemonManager> daemon;
        daemon.unguarded().endpoints.api_host = "127.0.0.1";
        daemon.unguarded().endpoints.api_port = closed.port();
        // Fifty untimed calls run first, keeping start-up costs out of the figures.
        for (int i = 0; i < 50; ++i) rt.run_blocking(kc::daemon::get_status(daemon));
        std::vector<double> us;
        for (int i = 0; i < no_daemon_calls; ++i) {
            auto t0 = Clock::now();
            auto s = rt.run_blocking(kc::daemon::get_status(daemon));
            us.push_back(micros(Clock::now() - t0));
            // Nothing should answer on the closed port; any answer is reported.
            if (s.rpc_reachable) std::fprintf(stderr, "unexpected: something answered\n");
        }
        print("get_status, no daemon", us.size(), figures(us));
    }

    // A healthy daemon that accepts the extension: three exchanges per report.
    char templ[] = "/tmp/kestrow-status-bench-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::filesystem::path dir = templ;
    // --allowed-origin * accepts any Origin header, including the one bare_post sends on its third
    // request.
    auto daemon_process = kc::test::start_fake_lbrynet(dir, {"--allowed-origin", "*"});
    if (!daemon_process) {
        std::fprintf(stderr, "could not start the substitute daemon: %s\n", daemon_process.error().c_str());
        return 1;
    }
    AsyncMutex<DaemonManager> daemon;
    daemon.unguarded().endpoints.api_host = "127.0.0.1";
    daemon.unguarded().endpoints.api_port = daemon_process->port;
    // The same host and port the DaemonManager uses, for the bare client.
    const std::string url = "http://127.0.0.1:" + std::to_string(daemon_process->port) + "/";
    const char* status_body = R"({"method":"status","params":{}})";

    // Thirty untimed rounds of each client run first, kept out of the figures.
    for (int i = 0; i < 30; ++i) {
        rt.run_blocking(kc::daemon::get_status(daemon));
        bare_post(url, status_body, false);
    }
    // Interleaved, so that the load of a shared machine falls on both alike.
    std::vector<double> ours, bare;
    int incomplete = 0;
    for (int i = 0; i < healthy_calls; ++i) {
        auto t0 = Clock::now();
        auto s = rt.run_blocking(kc::daemon::get_status(daemon));
        ours.push_back(micros(Clock::now() - t0));
        // A report missing the wallet or the extension RPC, or a failed bare request, counts as
        // one incomplete round.
        if (!s.wallet || !s.extension_rpc_ok) ++incomplete;

        t0 = Clock::now();
        // The bare side sends the status request twice without an Origin header and once with one;
        // && stops at the first failure, so a failed round is shorter.
        bool ok = bare_post(url, status_body, false) && bare_post(url, status_body, false) &&
                  bare_post(url, status_body, true);
        bare.push_back(micros(Clock::now() - t0));
        if (!ok) ++incomplete;
    }
    const Figures f_ours = figures(ours), f_bare = figures(bare);
    print("get_status, healthy daemon", ours.size(), f_ours);
    print("bare libcurl, same three requests", bare.size(), f_bare);
    // A ratio above 1 means get_status is slower than the bare loop at that percentile.
    std::printf("ratio get_status / bare loop: p50 %.2f   p99 %.2f   (%d incomplete rounds)\n",
                f_ours.p50_us / f_bare.p50_us, f_ours.p99_us / f_bare.p99_us, incomplete);

    // The daemon is stopped before its directory is removed.
    daemon_process->process.kill_and_reap();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
