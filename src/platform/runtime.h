// The asynchronous runtime: one thread running an io_context for coroutine
// tasks, and a pool that absorbs blocking calls so no task ever holds a thread
// while it waits.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace kc::platform {

template <typename T = void>
using Task = asio::awaitable<T>;

class Runtime {
public:
    Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the loop and joins the thread; the application itself never
    // destroys its runtime (it is leaked on purpose), tests do.
    ~Runtime();

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }

    // Fire-and-forget: the task's outcome is nobody's business but its own.
    template <typename Awaitable>
    void spawn(Awaitable task) {
        asio::co_spawn(io_, std::move(task), asio::detached);
    }

    // Runs a task to completion from a thread that is not the runtime's own
    // (tests, benchmarks) and hands back its result.
    template <typename T>
    T run_blocking(Task<T> task) {
        auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
        return future.get();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

// The shared pool for blocking calls (libcurl, file I/O, waitpid, sh -c).
asio::thread_pool& blocking_pool();

// Suspends the calling task for a fixed pause.
Task<void> sleep_for(std::chrono::steady_clock::duration d);

// Runs fn on the blocking pool and resumes the caller on its own executor
// with the result.
template <typename F>
Task<std::invoke_result_t<F>> offload(F fn) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        co_await asio::co_spawn(
            blocking_pool(),
            [f = std::move(fn)]() mutable -> Task<void> {
                f();
                co_return;
            },
            asio::use_awaitable);
    } else {
        // Wrapped in optional so that results need not be default-constructible.
        std::optional<R> result = co_await asio::co_spawn(
            blocking_pool(),
            [f = std::move(fn)]() mutable -> Task<std::optional<R>> { co_return std::optional<R>(f()); },
            asio::use_awaitable);
        co_return std::move(*result);
    }
}

}  // namespace kc::platform
