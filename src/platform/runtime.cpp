#include "platform/runtime.h"

namespace kc::platform {

Runtime::Runtime() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

Runtime::~Runtime() {
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

asio::thread_pool& blocking_pool() {
    // Leaked on purpose: nothing is torn down at exit, and a destructor that
    // joins threads stuck in a forced kill would hang the exit.
    static auto* pool = new asio::thread_pool(6);
    return *pool;
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace kc::platform
