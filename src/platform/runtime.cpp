#include "platform/runtime.h"

#include <latch>
#include <memory>
#include <mutex>

namespace kc::platform {

Runtime::Runtime() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

namespace {

constexpr int pool_threads = 6;

// Returns once every pool thread has finished whatever it was running or had
// queued: a blocking call that just handed its result to a loop still touches
// that loop on its way out (it lets go of the loop's work count).
void drain_blocking_pool() {
    static std::mutex one_at_a_time;  // two drains interleaved would deadlock the pool
    std::lock_guard lock(one_at_a_time);
    auto all_here = std::make_shared<std::latch>(pool_threads + 1);
    for (int i = 0; i < pool_threads; ++i) asio::post(blocking_pool(), [all_here] { all_here->arrive_and_wait(); });
    all_here->arrive_and_wait();
}

}  // namespace

Runtime::~Runtime() {
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    // Only then may the loop go away.
    drain_blocking_pool();
}

asio::thread_pool& blocking_pool() {
    // Leaked on purpose: nothing is torn down at exit, and a destructor that
    // joins threads stuck in a forced kill would hang the exit.
    static auto* pool = new asio::thread_pool(pool_threads);
    return *pool;
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace kc::platform
