#include "daemon/lifecycle.h"

#include "daemon/acquisition.h"
#include "daemon/api_client.h"
#include "platform/paths.h"

namespace kc::daemon {

using platform::ChildProcess;
using platform::Task;

std::vector<std::string> daemon_arguments(const DaemonManager& dm, bool allow_extension) {
    std::vector<std::string> args{"start",        "--data-dir", dm.data_dir.native(), "--config",
                                  dm.config_path.native(), "--api"};
    args.push_back(std::string(api_host) + ":" + std::to_string(api_port));
    if (allow_extension) {
        args.emplace_back("--allowed-origin");
        args.emplace_back("*");
    }
    return args;
}

bool refresh_child(DaemonManager& dm) {
    if (!dm.child) return false;
    if (dm.child->try_wait() == ChildProcess::ExitCheck::Ended) {
        dm.child.reset();
        return false;
    }
    // Running, or the check itself failed: the handle stays.
    return true;
}

Task<Result<>> start(DaemonManager& dm, bool allow_extension) {
    if (refresh_child(dm)) co_return Result<>{};

    if (co_await is_rpc_reachable(dm.endpoints)) co_return std::unexpected(AppError::process(std::string(conflict_message)));

    auto program = co_await find_or_download_binary(dm);
    if (!program) co_return std::unexpected(program.error());

    auto written = co_await platform::offload([&dm, allow_extension] { return dm.write_config(allow_extension); });
    if (!written) co_return std::unexpected(written.error());

    auto child = ChildProcess::launch(program->native(), daemon_arguments(dm, allow_extension));
    if (!child) co_return std::unexpected(AppError::process(child.error()));

    dm.child.emplace(std::move(*child));
    dm.allowed_origin = allow_extension ? std::optional<std::string>("*") : std::nullopt;

    // No readiness polling: the status report shows what became of the daemon.
    co_await platform::sleep_for(after_launch_pause);
    co_return Result<>{};
}

Task<Result<>> stop(DaemonManager& dm) {
    // Whatever answers is asked, so a daemon that is not ours stops too if it obeys.
    (void)co_await try_rpc_stop(dm.endpoints);

    std::optional<ChildProcess> child = std::move(dm.child);
    dm.child.reset();
    if (child) {
        co_await platform::sleep_for(stop_to_kill_pause);
        // Sent whether or not the daemon already obeyed; the group kill also
        // reaches the real daemon behind the release's launcher process.
        auto kill = [c = std::move(*child)]() mutable { c.kill_and_reap(); };
        co_await platform::offload(std::move(kill));
    }
    dm.allowed_origin.reset();
    co_return Result<>{};
}

Task<void> run_force_kill_command() {
    co_await platform::offload([] {
        auto sh = ChildProcess::launch("/bin/sh", {"-c", std::string(force_kill_command)});
        if (sh) sh->wait();
    });
}

}  // namespace kc::daemon
