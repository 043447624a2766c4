// A FIFO asynchronous lock around a value. A task awaits lock() and gets a
// guard it may hold across its own pauses and network calls; waiters are
// served strictly in the order they asked. Use it only from the runtime's
// single thread.
#pragma once

#include <asio.hpp>

#include <deque>
#include <utility>

namespace kc::platform {

class AsyncLock {
public:
    asio::awaitable<void> lock() {
        if (!held_) {
            held_ = true;
            co_return;
        }
        // Park on a timer that never fires by itself; unlock() cancels it to
        // hand the lock over without letting a newcomer barge in.
        asio::steady_timer turn(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
        waiters_.push_back(&turn);
        asio::error_code ignored;
        co_await turn.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    void unlock() {
        if (waiters_.empty()) {
            held_ = false;
            return;
        }
        asio::steady_timer* next = waiters_.front();
        waiters_.pop_front();
        next->cancel();  // ownership passes to `next`; held_ stays true
    }

    bool held() const { return held_; }

private:
    bool held_ = false;
    std::deque<asio::steady_timer*> waiters_;
};

template <typename T>
class AsyncMutex {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                unlock();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

        // Releases early; the guard is empty afterwards.
        void unlock() {
            if (owner_) std::exchange(owner_, nullptr)->lock_.unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        AsyncMutex* owner_;
    };

    template <typename... Args>
    explicit AsyncMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

    asio::awaitable<Guard> lock() {
        co_await lock_.lock();
        co_return Guard(this);
    }

    // For set-up and tests, when no task can be holding the lock.
    T& unguarded() { return value_; }

private:
    AsyncLock lock_;
    T value_;
};

}  // namespace kc::platform
