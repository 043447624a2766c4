// One HTTP(S) GET of a whole resource into memory, with libcurl.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace kc::platform {

struct HttpGetOptions {
    // Far above any plausible release archive, far below what would starve
    // the machine: a host that sends more is cut off.
    std::size_t max_body = std::size_t{512} << 20;
    // A PEM file of extra trusted certificate authorities (tests use a
    // throwaway one); empty means the system's trust store alone.
    std::string ca_file;
};

// GET url with libcurl's defaults: certificate verification on, redirects
// followed up to 10 in a row, no time-out, no extra request headers, and the
// user's proxy variables honoured as libcurl does. Only http and https are
// spoken, and a transfer that starts on https is never redirected to plain
// http. The status code is not examined: whatever body arrives is returned.
// The error is a description of the failure.
std::expected<std::string, std::string> http_get(const std::string& url, const HttpGetOptions& options = {});

}  // namespace kc::platform
