/*
 * Tests the runtime's AsyncMutex and offload. The mutex guards a value that is reached through the
 * guard returned by lock. It grants the lock strictly in request order and can be held across
 * co_await pauses. Unlocking hands the lock straight to the next waiter, so a later request cannot
 * overtake a waiter that is already queued. Offload runs a callable on another thread and resumes
 * the awaiting coroutine on the runtime thread with its result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/async_mutex.h"
#include "platform/runtime.h"

namespace kc::platform {
namespace {

using namespace std::chrono_literals;

TEST(AsyncMutex, ServesWaitersInArrivalOrderAndCanBeHeldAcrossPauses) {
    Runtime rt;
    AsyncMutex<std::vector<std::string>> m;
    std::vector<std::string> order;

    auto worker = [&](std::string name, std::chrono::milliseconds hold) -> Task<void> {
        auto g = co_await m.lock();
        order.push_back(name + ":in");
        co_await sleep_for(hold);  // held across a pause
        g->push_back(name);
        order.push_back(name + ":out");
    };

    rt.run_blocking([&]() -> Task<void> {
        // The first holds the lock while the others queue up in a known order.
        auto first = m.lock();
        auto g = co_await std::move(first);
        // The hold times shrink from 5 ms to 1 ms. If two workers ever held the lock together, the
        // later one would finish first and break the in/out pairs.
        for (int i = 0; i < 5; ++i) rt.spawn(worker("w" + std::to_string(i), std::chrono::milliseconds(5 - i)));
        co_await sleep_for(20ms);  // everyone is waiting now
        EXPECT_TRUE(order.empty());
        g.unlock();
        co_await sleep_for(100ms);
    }());

    const std::vector<std::string> expected{"w0:in", "w0:out", "w1:in", "w1:out", "w2:in", "w2:out",
                                            "w3:in", "w3:out", "w4:in", "w4:out"};
    EXPECT_EQ(order, expected);
    // unguarded reads the value without locking; it is read here only after every worker has
    // finished.
    EXPECT_EQ(m.unguarded(), (std::vector<std::string>{"w0", "w1", "w2", "w3", "w4"}));
}

TEST(AsyncMutex, NewcomerDoesNotBargeAheadOfAWaiterBeingHandedTheLock) {
    Runtime rt;
    AsyncMutex<int> m(0);
    std::vector<int> order;
    rt.run_blocking([&]() -> Task<void> {
        auto g = co_await m.lock();
        // The spawned coroutine queues on the lock while g is still held.
        rt.spawn([&]() -> Task<void> {
            auto g2 = co_await m.lock();
            order.push_back(1);
        });
        co_await sleep_for(5ms);
        g.unlock();  // hands over to the waiter...
        // ...so this later request must queue behind it even though the
        // waiter has not run yet.
        auto g3 = co_await m.lock();
        order.push_back(2);
    }());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Offload, RunsOnThePoolAndResumesOnTheRuntimeThread) {
    Runtime rt;
    auto [runtime_thread, pool_thread, after_thread, value] =
        rt.run_blocking([]() -> Task<std::tuple<std::thread::id, std::thread::id, std::thread::id, int>> {
            auto before = std::this_thread::get_id();
            std::thread::id inside;
            int v = co_await offload([&] {
                inside = std::this_thread::get_id();
                return 42;
            });
            co_return std::make_tuple(before, inside, std::this_thread::get_id(), v);
        }());
    EXPECT_EQ(value, 42);
    EXPECT_NE(runtime_thread, pool_thread);
    // Before and after the co_await the coroutine runs on the same thread, while the callable
    // itself ran on a different one.
    EXPECT_EQ(runtime_thread, after_thread);
}

}  // namespace
}  // namespace kc::platform
