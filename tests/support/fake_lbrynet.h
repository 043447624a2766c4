// Starting the substitute daemon (tests/fixtures/fake-lbrynet) as a real child
// process on a free loopback port. Header-only so benchmarks can use it too.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace kc::test {

inline std::filesystem::path fake_lbrynet_script() {
#ifdef KESTROW_FIXTURES_DIR
    return std::filesystem::path(KESTROW_FIXTURES_DIR) / "fake-lbrynet";
#else
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "fake-lbrynet";
#endif
}

struct FakeLbrynet {
    platform::ChildProcess process;
    std::uint16_t port = 0;
    std::filesystem::path dir;  // its data directory, port file and event log

    std::filesystem::path events_file() const { return dir / "events.jsonl"; }
};

// The daemon's own command line (start, --data-dir, --config, --api) on a port
// the kernel picks, plus the test's extra options; later options win. Unless
// told otherwise it listens at once and has its wallet from the first answer.
inline std::vector<std::string> fake_lbrynet_args(const std::filesystem::path& dir,
                                                  const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"start",
                                  "--data-dir", (dir / "lbrynet-data").string(),
                                  "--config", (dir / "daemon_settings.yml").string(),
                                  "--api", "127.0.0.1:0",
                                  "--fake-port-file", (dir / "port").string(),
                                  "--fake-log", (dir / "events.jsonl").string(),
                                  "--fake-listen-delay", "0",
                                  "--fake-wallet-delay", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Waits for the port the daemon launched with fake_lbrynet_args(dir) has bound.
inline std::expected<std::uint16_t, std::string> wait_for_fake_port(
    platform::ChildProcess& child, const std::filesystem::path& dir,
    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream in(dir / "port");
        unsigned port = 0;
        if (in >> port && port > 0 && port < 65536) return static_cast<std::uint16_t>(port);
        if (child.try_wait() != platform::ChildProcess::ExitCheck::Running)
            return std::unexpected("the substitute daemon ended before listening");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::unexpected("the substitute daemon did not listen in time");
}

// Launches it and returns once it listens.
inline std::expected<FakeLbrynet, std::string> start_fake_lbrynet(const std::filesystem::path& dir,
                                                                 const std::vector<std::string>& extra = {}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::remove(dir / "port", ec);
    auto child = platform::ChildProcess::launch(fake_lbrynet_script().string(), fake_lbrynet_args(dir, extra));
    if (!child) return std::unexpected("launch failed: " + child.error());
    auto port = wait_for_fake_port(*child, dir);
    if (!port) return std::unexpected(port.error());
    return FakeLbrynet{std::move(*child), *port, dir};
}

// One JSON value per line of its event log (start, listening, request, exit).
inline std::vector<nlohmann::json> read_fake_events(const std::filesystem::path& file) {
    std::vector<nlohmann::json> events;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) events.push_back(std::move(j));
    }
    return events;
}

}  // namespace kc::test
