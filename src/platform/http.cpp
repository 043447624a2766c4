#include "platform/http.h"

#include <curl/curl.h>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

namespace kc::platform {

namespace {

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void ensure_global_init() {
    // curl_easy_init would do this lazily, but not safely from two threads at once.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_2xx(long status) { return status >= 200 && status <= 299; }

bool header_text_ok(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

// What the callbacks learn while libcurl runs the exchange.
struct Exchange {
    explicit Exchange(const HttpPost& r) : request(r) {}
    const HttpPost& request;
    long status = 0;
    std::size_t head_bytes = 0;
    bool head_complete = false;
    bool stopped_after_head = false;
    bool head_too_large = false;
    bool body_too_large = false;
    bool out_of_memory = false;
    std::string body;
};

long parse_status_line(std::string_view line) {
    // "HTTP/1.1 200 OK"; libcurl has already refused anything that is not a status line.
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long status = 0;
    auto digits = line.substr(space + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), status);
    return status;
}

size_t on_head_line(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t len = size * count;
    ex.head_bytes += len;
    if (ex.head_bytes > max_answer_head) {
        ex.head_too_large = true;
        return 0;
    }
    std::string_view line(data, len);
    if (line.starts_with("HTTP/")) {
        ex.status = parse_status_line(line);
    } else if ((line == "\r\n" || line == "\n") && ex.status >= 200) {
        // The end of a final head (1xx heads are only interim). Callers that
        // only need the status stop here: a body that never comes cannot
        // hold them up, and a large one costs nothing.
        ex.head_complete = true;
        if (!ex.request.read_body || !is_2xx(ex.status)) {
            ex.stopped_after_head = true;
            return 0;
        }
    }
    return len;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t len = size * count;
    if (ex.body.size() + len > ex.request.max_body) {
        ex.body_too_large = true;
        return 0;
    }
    try {
        ex.body.append(data, len);
    } catch (const std::bad_alloc&) {
        ex.out_of_memory = true;
        return 0;
    }
    return len;
}

std::expected<Url, std::string> build_url(const HttpPost& r) {
    Url url(curl_url());
    if (!url) return std::unexpected("could not create HTTP client");
    // A literal IPv6 address needs its brackets inside a URL.
    const std::string host = r.host.find(':') != std::string::npos ? "[" + r.host + "]" : r.host;
    const std::string port = std::to_string(r.port);
    if (curl_url_set(url.get(), CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, r.path.c_str(), CURLU_URLENCODE) != CURLUE_OK)
        return std::unexpected("invalid address " + r.host + " port " + port);
    return url;
}

std::expected<HeaderList, std::string> build_headers(const HttpPost& r) {
    curl_slist* list = nullptr;
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    };
    // An empty value removes a header libcurl would add by itself: no
    // "Expect: 100-continue" round trip, no "Accept" we never asked for.
    bool ok = add("Content-Type: application/json") && add("Expect:") && add("Accept:");
    for (const auto& [name, value] : r.headers) {
        if (!ok) break;
        if (name.empty() || name.find(':') != std::string::npos || !header_text_ok(name) || !header_text_ok(value)) {
            curl_slist_free_all(list);
            return std::unexpected("refused to send a malformed header");
        }
        ok = add(name + ": " + value);
    }
    HeaderList owned(list);
    if (!ok) return std::unexpected("could not create HTTP client");
    return owned;
}

HttpResult run(const HttpPost& request) {
    if (request.deadline.count() <= 0) return std::unexpected("no time limit given");
    ensure_global_init();

    auto url = build_url(request);
    if (!url) return std::unexpected(url.error());
    auto headers = build_headers(request);
    if (!headers) return std::unexpected(headers.error());
    Easy h(curl_easy_init());
    if (!h) return std::unexpected("could not create HTTP client");

    Exchange ex(request);
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_CURLU, url->get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_HTTP09_ALLOWED, 0L);
    // A user's http_proxy must never capture traffic meant for this machine.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // No signals from libcurl on a pool thread; the deadline is its own timer.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.json_body.data());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_head_line);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);

    const CURLcode rc = curl_easy_perform(c);

    if (ex.stopped_after_head) return HttpAnswer{ex.status, {}};
    if (ex.head_too_large) return std::unexpected("answer head larger than " + std::to_string(max_answer_head) + " bytes");
    if (ex.body_too_large)
        return std::unexpected("answer body larger than " + std::to_string(request.max_body) + " bytes");
    if (ex.out_of_memory) return std::unexpected("out of memory while reading the answer");
    if (rc != CURLE_OK) return std::unexpected(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(rc));
    // libcurl accepts a connection closed in the middle of the head; a status
    // line alone is no answer.
    if (!ex.head_complete) return std::unexpected("the answer ended inside its head");

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    HttpAnswer answer{status, {}};
    if (is_2xx(status)) answer.body = std::move(ex.body);
    return answer;
}

}  // namespace

HttpResult post_json_blocking(const HttpPost& request) {
    try {
        return run(request);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

Task<HttpResult> post_json(HttpPost request) {
    // The request stays in this frame until the pool is done with it; the job
    // only points at it (g++ 12 mishandles owning closures made inside a co_await).
    const HttpPost* pending = &request;
    auto job = [pending] { return post_json_blocking(*pending); };
    co_return co_await offload(job);
}

}  // namespace kc::platform
