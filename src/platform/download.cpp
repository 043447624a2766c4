/*
 * Fetches one URL into a string with a libcurl easy handle. http_get sets the handle up with a
 * Sink as its write target, and libcurl calls on_body for each chunk, which enforces max_body,
 * reserves the buffer once and records why it stopped. After the transfer the Sink's flags decide
 * the error before libcurl's own code does. libcurl's global setup runs once per process.
 */
#include "platform/download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace kc::platform {

namespace {

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// call_once runs curl_global_init for the first caller only; concurrent callers wait until it has
// finished.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared between http_get and on_body through CURLOPT_WRITEDATA; easy lets the callback query
// Content-Length, and the three flags tell http_get why a transfer stopped.
struct Sink {
    CURL* easy = nullptr;
    std::string body;
    std::size_t max_body = 0;
    bool reserved = false;
    bool too_large = false;
    bool out_of_memory = false;
};

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * nmemb;
    // body.size() never exceeds max_body, so the subtraction cannot wrap: with 512 MiB allowed and
    // 500 MiB held, a 16 MiB chunk is refused.
    if (n > sink->max_body - sink->body.size()) {
        sink->too_large = true;
        return 0;  // makes libcurl abort with a write error
    }
    try {
        // Sized once from Content-Length, the buffer never has to be copied
        // while it grows, so the peak stays near the archive's own size.
        if (!sink->reserved) {
            sink->reserved = true;
            curl_off_t length = -1;
            if (curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
                static_cast<std::size_t>(length) <= sink->max_body)
                sink->body.reserve(static_cast<std::size_t>(length));
        }
        sink->body.append(data, n);
    } catch (const std::bad_alloc&) {
        sink->out_of_memory = true;
        // Any count other than n aborts the transfer as well; out_of_memory tells http_get why.
        return 0;
    }
    return n;
}

std::string size_text(std::size_t bytes) {
    // Exact multiples of 1 MiB print as MiB: the default 512 << 20 gives 512 MiB, while 1000 gives
    // 1000 bytes.
    if (bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace

std::expected<std::string, std::string> http_get(const std::string& url, const HttpGetOptions& options) {
    global_init_once();
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("cannot create an HTTP client"));
    CURL* c = easy.get();

    Sink sink;
    sink.easy = c;
    sink.max_body = options.max_body;
    // errbuf and sink are handed to libcurl by address, so both must outlive curl_easy_perform.
    char errbuf[CURL_ERROR_SIZE] = {};

    const bool https = std::string_view(url).starts_with("https://");
    // The && chain stops at the first option libcurl rejects, and any rejection fails the whole
    // call.
    bool set_ok = curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https") == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                  // Runs on a worker thread: no SIGALRM games.
                  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body)) ==
                      CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK &&
                  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK;
    // Only when a CA file is given; otherwise libcurl's default trust store applies.
    if (set_ok && !options.ca_file.empty())
        set_ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file.c_str()) == CURLE_OK;
    if (!set_ok) return std::unexpected(std::string("cannot set up the HTTP client"));

    CURLcode rc = curl_easy_perform(c);
    // The size limit is checked first: CURLOPT_MAXFILESIZE_LARGE refuses an oversized announced
    // length, and on_body catches a body that grows past it; both are reported alike.
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return std::unexpected("the response is larger than " + size_text(options.max_body));
    if (sink.out_of_memory) return std::unexpected(std::string("not enough memory for the response"));
    if (rc != CURLE_OK) {
        std::string text = curl_easy_strerror(rc);
        // libcurl's detail is added only when it says more than the generic text for rc.
        if (errbuf[0] != '\0' && text != errbuf) text += ": " + std::string(errbuf);
        return std::unexpected(std::move(text));
    }
    return std::move(sink.body);
}

}  // namespace kc::platform
