// A child process started from an argument list, in a process group of its
// own so that a kill reaches every process it started.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace kc::platform {

class ChildProcess {
public:
    // Launches program with args (no shell). Standard input is inherited,
    // standard output and error go to /dev/null, environment and working
    // directory are inherited. The error is the system's description.
    static std::expected<ChildProcess, std::string> launch(const std::string& program,
                                                           const std::vector<std::string>& args);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Discarding a handle whose process still runs kills its group and reaps it.
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    enum class ExitCheck { Running, Ended, Failed };
    // Does not wait.
    ExitCheck try_wait();

    // SIGKILL to the whole group, then a blocking wait for the child. Meant
    // to be offloaded to the blocking pool.
    void kill_and_reap();

    // Blocks until the child ends; its wait status, or -1 when it cannot be
    // waited for. Meant to be offloaded to the blocking pool.
    int wait();

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
    bool reaped_ = false;
};

}  // namespace kc::platform
