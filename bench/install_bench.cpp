// Installing the daemon program from a ~60 MB release archive served on
// loopback, beside the shell pipeline a person would use for the same job:
// curl -o, b2sum -c, unzip. Each side runs in a child process so its wall
// time and peak RSS (wait4) are its own. Prints figures; asserts nothing.
//
//   install_bench [rounds]
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemon/acquisition.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/runtime.h"

// Passed to posix_spawnp so every child inherits this process's environment, PATH included.
extern char** environ;

namespace fs = std::filesystem;
using namespace kc;

namespace {

const fs::path fixtures = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures";
// Path below the server root where the archive is written, and also the URL path that is fetched,
// so both sides get the same file.
constexpr std::string_view release_path = "lbryio/lbry-sdk/releases/download/v0.113.0/lbrynet-linux.zip";

// status is the exit code, or -1 when spawning or waiting failed or a signal ended the child;
// ru_maxrss on Linux is in KiB.
struct Measured {
    int status = -1;
    double seconds = 0;
    long peak_rss_kib = 0;
};

// Spawns args[0], searched on PATH, and blocks until the child is reaped, timing from spawn to
// reap; argv points into args, which must outlive the spawn.
Measured run_measured(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    Measured m;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return m;
    int status = 0;
    rusage ru{};
    // wait4 reaps the child and fills in its usage; a wait interrupted by a signal is retried
    // rather than abandoned.
    while (wait4(pid, &status, 0, &ru) < 0) {
        if (errno != EINTR) return m;
    }
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m.peak_rss_kib = ru.ru_maxrss;  // the largest process of the child's tree
    return m;
}

// 80 % incompressible, 20 % text, like an executable with embedded data:
// Info-ZIP deflate brings 75 MiB down to about 60 MB. Written in pieces so
// that this process stays small: a child's peak RSS as wait4 reports it
// starts from its parent's size when it was spawned.
bool write_payload(const fs::path& path, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    // A fixed seed gives the same bytes on every run, so results from different runs stay
    // comparable.
    std::mt19937_64 rng(113);
    const std::string text = "lbrynet daemon section table padding 0123456789 ";
    std::string chunk;
    size_t done = 0, block = 0;
    bool ok = true;
    while (ok && done < size) {
        const size_t n = std::min<size_t>(64 << 10, size - done);
        chunk.clear();
        // Every fifth 64 KiB block (indices 4, 9, 14, ...) is repeated text and the rest are
        // random; for 75 MiB that is 240 of 1200 blocks.
        if (block++ % 5 == 4) {
            for (size_t i = 0; i < n; ++i) chunk.push_back(text[i % text.size()]);
        } else {
            for (size_t i = 0; i < n; i += 8) {
                uint64_t v = rng();
                // The last 8-byte piece is cut short when n is not a multiple of 8, so the block
                // is exactly n bytes.
                chunk.append(reinterpret_cast<const char*>(&v), std::min<size_t>(8, n - i));
            }
        }
        ok = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
        done += n;
    }
    return std::fclose(f) == 0 && ok;
}

// Hashes the file in 1 MiB reads and returns its byte count through size; returns empty when the
// digest cannot be created, the file cannot be opened, or no hex comes out.
std::optional<std::string> file_blake2b(const fs::path& path, std::uintmax_t& size) {
    auto d = platform::Digest::create(platform::DigestAlgorithm::Blake2b512);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!d || f == nullptr) return std::nullopt;
    std::vector<char> buf(1 << 20);
    size = 0;
    for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0; size += n) (void)d->update({buf.data(), n});
    std::fclose(f);
    auto hex = d->finish_hex();
    return hex ? std::optional<std::string>(*hex) : std::nullopt;
}

// Child mode: one install into a fresh workspace.
int install_once(const std::string& base_url, const std::string& blake2b, const fs::path& workspace) {
    daemon::DaemonManager dm;
    dm.data_dir = workspace / "lbrynet-data";
    dm.config_path = dm.data_dir / "daemon_settings.yml";
    dm.logs_dir = workspace / "logs";
    dm.endpoints.release_base = base_url;
    dm.endpoints.digest = {daemon::DigestAlgorithm::Blake2b512, blake2b};
    platform::create_dirs(dm.data_dir);
    platform::Runtime rt;
    // Runs the install to completion on this thread; exit status 1 makes the parent fail the
    // round.
    auto got = rt.run_blocking(daemon::find_or_download_binary(dm));
    if (!got) {
        std::fprintf(stderr, "install failed: %s\n", got.error().display().c_str());
        return 1;
    }
    return 0;
}

// Sorts a copy; for an even count it returns the upper of the two middle values, e.g. index 2 of
// 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: the benchmark re-runs its own executable with these arguments so that the
    // install is measured in a process of its own.
    if (argc == 5 && std::string(argv[1]) == "--install") return install_once(argv[2], argv[3], argv[4]);
    // A non-numeric or non-positive argument gives 1 round, so median never gets an empty list.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    std::string templ = (fs::temp_directory_path() / "install-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so templ then names the created directory.
    if (mkdtemp(templ.data()) == nullptr) return 1;
    const fs::path dir = templ;
    const fs::path root = dir / "root";
    const fs::path archive = root / release_path;
    fs::create_directories(archive.parent_path());

    // The archive, made the way the real one is: Info-ZIP, junked paths.
    const fs::path staged = dir / "stage" / "lbrynet";
    fs::create_directories(staged.parent_path());
    if (!write_payload(staged, 75u << 20)) return 1;
    // -j stores only the file name, so the archive holds one entry, lbrynet, with no directories.
    if (run_measured({"zip", "-q", "-j", archive.string(), staged.string()}).status != 0) {
        std::fprintf(stderr, "zip failed\n");
        return 1;
    }
    fs::remove(staged);
    std::uintmax_t archive_size = 0;
    const auto blake2b = file_blake2b(archive, archive_size);
    if (!blake2b) return 1;
    const double archive_mib = static_cast<double>(archive_size) / (1 << 20);

    const fs::path port_file = dir / "port";
    std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    auto server = platform::ChildProcess::launch(
        python, {(fixtures / "release_server.py").string(), "--root", root.string(), "--port-file", port_file.string()});
    if (!server) return 1;
    // The server writes its port into this file once it is listening; the file is polled every 10
    // ms, 2000 times, so about 20 seconds at most.
    for (int i = 0; i < 2000 && !fs::exists(port_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto port = platform::read_file(port_file);
    if (!port) return 1;
    const std::string origin = "http://127.0.0.1:" + *port;
    const std::string url = origin + "/" + std::string(release_path);
    const std::string self = platform::current_exe().value_or(argv[0]).string();

    std::vector<double> ours_s, pipe_s;
    std::vector<double> ours_rss, pipe_rss;
    for (int r = 0; r < rounds; ++r) {
        const fs::path ws = dir / ("ours-" + std::to_string(r));
        const fs::path out = dir / ("pipe-" + std::to_string(r));
        fs::create_directories(out);
        // Each step runs only if the previous one succeeded; b2sum -c reads the hex digest, two
        // spaces and the path, and --quiet prints only failures.
        const std::string pipeline = "curl -sS -o '" + (out / "a.zip").string() + "' '" + url + "' && echo '" +
                                     *blake2b + "  " + (out / "a.zip").string() + "' | b2sum -c --quiet && unzip -q -o '" +
                                     (out / "a.zip").string() + "' -d '" + out.string() + "'";
        Measured p = run_measured({"sh", "-c", pipeline});
        // This side gets the origin as its release base, not the full URL, plus a fresh workspace
        // for the round.
        Measured o = run_measured({self, "--install", origin, *blake2b, ws.string()});
        if (o.status != 0 || p.status != 0) {
            std::fprintf(stderr, "round %d failed (ours %d, pipeline %d)\n", r, o.status, p.status);
            return 1;
        }
        ours_s.push_back(o.seconds);
        pipe_s.push_back(p.seconds);
        ours_rss.push_back(o.peak_rss_kib / 1024.0);
        pipe_rss.push_back(p.peak_rss_kib / 1024.0);
        std::error_code ec;
        // Cleared each round so the next round starts empty and the disk holds only one round's
        // copies; the error_code overload keeps a failed removal from throwing.
        fs::remove_all(ws, ec);
        fs::remove_all(out, ec);
    }
    server->kill_and_reap();

    const double os = median(ours_s), ps = median(pipe_s), orss = median(ours_rss), prss = median(pipe_rss);
    std::printf("install_bench: archive %.1f MiB, %d rounds, medians\n", archive_mib, rounds);
    std::printf("  companion install       %7.3f s   peak RSS %7.1f MiB\n", os, orss);
    std::printf("  curl | b2sum | unzip    %7.3f s   peak RSS %7.1f MiB (largest process)\n", ps, prss);
    // Ratios above 1 mean the install is slower or uses more memory than the pipeline.
    std::printf("  time ratio %.2f (goal <= 1.20)   peak RSS ratio %.2f\n", os / ps, orss / prss);
    std::printf("  peak RSS %.1f MiB against archive + 32 MiB = %.1f MiB\n", orss, archive_mib + 32);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
