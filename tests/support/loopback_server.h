// Real TCP endpoints on 127.0.0.1 for tests of HTTP clients: a server whose
// every connection is handled by the test's own function on a thread of its
// own, a port that refuses connections, and a bare client that shows an
// answer byte for byte. Header-only so benchmarks can use it too.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace kc::test {

namespace detail {

inline int loopback_socket(bool listening, std::uint16_t port = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listening && ::listen(fd, 64) != 0)) {
        ::close(fd);
        throw std::runtime_error("bind/listen on loopback failed");
    }
    return fd;
}

inline std::uint16_t local_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

}  // namespace detail

// A loopback port that is taken but not listening: every connection attempt is
// refused at once, and no other process can start listening there meanwhile.
class ClosedPort {
public:
    ClosedPort() : fd_(detail::loopback_socket(false)) {}
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    ~ClosedPort() { ::close(fd_); }
    std::uint16_t port() const { return detail::local_port(fd_); }

private:
    int fd_;
};

// One accepted connection, as the handler sees it. Every wait also ends when
// the server is being torn down, so no handler can outlive its test.
class Connection {
public:
    Connection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

    // One request: its head and as much body as Content-Length announces.
    // Empty when the peer went away first.
    std::string read_request() {
        std::string data;
        std::size_t need = std::string::npos;
        while (need == std::string::npos || data.size() < need) {
            if (need == std::string::npos) {
                auto end = data.find("\r\n\r\n");
                if (end != std::string::npos) need = end + 4 + content_length(data.substr(0, end));
                if (need != std::string::npos) continue;
            }
            char buf[4096];
            if (!wait(POLLIN)) return {};
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return {};
            data.append(buf, static_cast<std::size_t>(n));
        }
        return data;
    }

    // False once the peer is gone or the server is stopping.
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            if (!wait(POLLOUT)) return false;
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent_ += static_cast<std::size_t>(n);
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Keeps the connection open, saying nothing, until the peer closes it.
    void hold() {
        char buf[4096];
        while (wait(POLLIN) && ::recv(fd_, buf, sizeof buf, 0) > 0) {
        }
    }

    std::size_t bytes_sent() const { return sent_; }

private:
    static std::size_t content_length(const std::string& head) {
        std::string lower;
        for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        try {
            return std::stoul(head.substr(at + 17));
        } catch (const std::exception&) {
            return 0;
        }
    }

    bool wait(short events) {
        pollfd fds[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
        while (true) {
            int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 || (fds[1].revents & POLLIN)) return false;
            return fds[0].revents != 0;
        }
    }

    int fd_;
    int stop_fd_;
    std::size_t sent_ = 0;
};

class LoopbackServer {
public:
    using Handler = std::function<void(Connection&)>;

    explicit LoopbackServer(Handler handler)
        : handler_(std::move(handler)), listen_fd_(detail::loopback_socket(true)) {
        if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    ~LoopbackServer() {
        // The pipe stays readable from now on: every poll in every handler wakes.
        (void)!::write(stop_pipe_[1], "x", 1);
        acceptor_.join();
        for (auto& w : workers_) w.join();
        ::close(listen_fd_);
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }

    std::uint16_t port() const { return detail::local_port(listen_fd_); }
    int connections() const { return accepted_.load(); }
    // Bytes all handlers managed to send, counted as they go.
    std::size_t bytes_sent() const { return sent_.load(); }

private:
    void accept_loop() {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        while (true) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents & POLLIN) return;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++accepted_;
            std::lock_guard lock(mutex_);
            workers_.emplace_back([this, fd] {
                Connection c(fd, stop_pipe_[0]);
                handler_(c);
                sent_ += c.bytes_sent();
                ::close(fd);
            });
        }
    }

    Handler handler_;
    int listen_fd_;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<int> accepted_{0};
    std::atomic<std::size_t> sent_{0};
    std::mutex mutex_;
    std::list<std::thread> workers_;
    std::thread acceptor_;
};

// Writes a request as given and reads until the server closes the connection
// (or the deadline passes): the whole answer, head and body, exactly as sent.
inline std::string raw_exchange(std::uint16_t port, std::string_view request,
                                std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string answer;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        char buf[4096];
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    if (fd >= 0) ::close(fd);
    return answer;
}

}  // namespace kc::test
