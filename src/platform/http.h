// A JSON POST to a plain-HTTP service on this machine, over libcurl. Every
// call builds its own handle and connection and throws them away afterwards:
// nothing is pooled, cached or retried, and one deadline bounds the whole
// exchange (connect, send, wait, and the body when it is read).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime.h"

namespace kc::platform {

struct HttpPost {
    // A host name or literal address (IPv6 without brackets); never a URL, so
    // nothing in it can change the scheme, the path or add credentials.
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
    // Sent as is, with "Content-Type: application/json".
    std::string json_body;
    // Further headers of the caller's own. A name or value holding CR, LF or
    // NUL is refused rather than sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds deadline{0};
    // When false the exchange ends as soon as the answer's head has arrived;
    // when true the body of a 2xx answer is read as well (other answers are
    // never read past their head).
    bool read_body = false;
    // Upper bound on a body that is read; a longer one fails the exchange, so
    // whatever listens on the port cannot make us buffer without limit.
    std::size_t max_body = 4u << 20;
};

struct HttpAnswer {
    long status = 0;
    std::string body;  // empty unless read_body was asked for and the status is 2xx
};

// The failure text is libcurl's own description, or ours for a refused
// request or an answer beyond the limits.
using HttpResult = std::expected<HttpAnswer, std::string>;

// Blocks the calling thread for up to the deadline.
HttpResult post_json_blocking(const HttpPost& request);

// The same on the blocking pool; the calling task resumes on its own executor.
Task<HttpResult> post_json(HttpPost request);

// Limit on the total size of an answer's head, for the same reason as max_body.
inline constexpr std::size_t max_answer_head = 64u << 10;

}  // namespace kc::platform
