#include "platform/opener.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace kc::platform {

namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A path, made absolute, as a file:// URI with every unsafe byte
// percent-encoded; empty when GLib cannot form one.
std::string file_uri(const std::string& path) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(path, ec);
    if (ec) return {};
    GError* raw = nullptr;
    GCharPtr uri(g_filename_to_uri(abs.c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    return uri ? std::string(uri.get()) : std::string();
}

}  // namespace

void open_with_default_handler(const std::string& path_or_url) {
    if (path_or_url.empty()) return;
    // A leading '/' is always a path, even if the rest could pass for a URI.
    const bool is_uri = path_or_url.front() != '/' && GCharPtr(g_uri_parse_scheme(path_or_url.c_str())) != nullptr;
    const std::string uri = is_uri ? path_or_url : file_uri(path_or_url);
    if (uri.empty()) return;
    GError* raw = nullptr;
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw);
    GErrorPtr error(raw);  // ignored: there is nobody to tell
}

}  // namespace kc::platform
