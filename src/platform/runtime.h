// The asynchronous runtime: one thread running an io_context for coroutine
// tasks, and a pool that absorbs blocking calls so no task ever holds a thread
// while it waits.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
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

namespace detail {
template <typename R>
Task<R> unwrap(Task<std::optional<R>> task) {
    std::optional<R> result = co_await std::move(task);
    co_return std::move(*result);
}
}  // namespace detail

// Runs fn on the blocking pool and resumes the caller on its own executor
// with the result.
//
// Deliberately not a coroutine itself: g++ 12 destroys a lambda (or any
// aggregate) temporary twice when it is created inside a co_await expression
// and handed to a coroutine, and `co_await offload([...] {...})` is exactly
// that shape. Here the callable is moved into shared state before anything
// suspends. The same rule holds everywhere in this code base: never build a
// lambda or brace-initialised aggregate inside a co_await expression that
// calls a coroutine; name it first.
template <typename F>
Task<std::invoke_result_t<std::decay_t<F>&>> offload(F&& fn) {
    using Job = std::decay_t<F>;
    using R = std::invoke_result_t<Job&>;
    auto job = std::make_shared<Job>(std::forward<F>(fn));
    if constexpr (std::is_void_v<R>) {
        return asio::co_spawn(
            blocking_pool(),
            [job]() -> Task<void> {
                (*job)();
                co_return;
            },
            asio::use_awaitable);
    } else {
        // Wrapped in optional so that results need not be default-constructible.
        return detail::unwrap<R>(asio::co_spawn(
            blocking_pool(), [job]() -> Task<std::optional<R>> { co_return std::optional<R>((*job)()); },
            asio::use_awaitable));
    }
}

}  // namespace kc::platform
