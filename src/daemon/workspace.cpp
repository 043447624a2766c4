/*
 * Builds the daemon's YAML settings file and lays out its workspace. config_text assembles the
 * whole file as one string from the API address, the SPV server list, the origin switch and a
 * download directory under data_dir, quoting that path through yaml_double_quoted.
 * DaemonManager::create fixes the directory and file paths and makes the directories. write_config
 * renders the text and writes it over config_path, so create must have run first: write_config
 * expects the data directory to exist.
 */
#include "daemon/workspace.h"

#include <cstdio>

#include "daemon/manager.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace kc::daemon {

namespace fs = std::filesystem;

namespace {

// 20 bytes with its line feed.
constexpr std::string_view origin_allowed = "allowed_origin: \"*\"\n";
// 94 bytes with its line feed.
constexpr std::string_view origin_disabled =
    "# allowed_origin: \"*\"   # (disabled) enable 'Allow Kestrow browser extension access' for CORS\n";

// Renders a byte as \xHH, e.g. 0x07 becomes \x07; the eight-byte buffer holds those four
// characters and the terminator for any value below 0x100, the only kind passed here.
std::string escape_x(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", value);
    return buf;
}

std::string escape_u(unsigned value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04X", value);
    return buf;
}

}  // namespace

std::string yaml_double_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Reads past the end yield 0, which matches none of the continuation-byte tests below, so a
    // multi-byte sequence cut off at the end of text is copied raw instead of overrunning.
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = byte(i);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            // Remaining C0 controls and DEL, e.g. byte 0x01 becomes \x01.
            out += escape_x(c);
        } else if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            // C1 controls (NEL among them, a line break to YAML).
            out += escape_x(byte(i + 1));
            // Skips the second byte just consumed: C2 85 becomes \x85, two input bytes for one
            // escape.
            ++i;
        } else if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
            // Line and paragraph separators, also line breaks to YAML.
            out += escape_u(0x2028 + (byte(i + 2) - 0xA8));
            i += 2;
        } else if (c == 0xEF && byte(i + 1) == 0xBF && (byte(i + 2) == 0xBE || byte(i + 2) == 0xBF)) {
            // U+FFFE and U+FFFF, which the reader refuses.
            out += escape_u(0xFFFE + (byte(i + 2) - 0xBE));
            i += 2;
        } else {
            // Everything else, including other multi-byte UTF-8 and invalid bytes, passes through
            // unchanged.
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string config_text(const fs::path& data_dir, bool allow_extension, std::string_view host, std::uint16_t port) {
    std::string servers;
    // Each server becomes a "- server" item, items separated by line feeds with none after the
    // last; an empty list leaves a blank line under lbryum_servers.
    for (std::string_view server : spv_servers) {
        if (!servers.empty()) servers.push_back('\n');
        servers.append("- ").append(server);
    }
    std::string text;
    text.append("# Kestrow Companion generated config for lbrynet\n")
        .append("# Uses SPV mode by default (no full node/lbcd required)\n")
        .append("\n")
        .append("api: ").append(host).append(":").append(std::to_string(port)).append("\n")
        .append("\n")
        .append("# Prefer reliable public SPV servers\n")
        .append("lbryum_servers:\n")
        .append(servers).append("\n")
        .append("\n")
        .append(allow_extension ? origin_allowed : origin_disabled)
        .append("\n")
        .append("\n")
        .append("# Reasonable defaults for a companion daemon\n")
        .append("save_files: false\n")
        .append("download_directory: \"")
        .append(yaml_double_quoted(platform::path_to_text(data_dir) + "/downloads"))
        .append("\"\n")
        .append("blob_lru_cache_size: 100\n")
        .append("max_connections_per_download: 8\n")
        .append("concurrent_blob_downloads: 2\n");
    return text;
}

DaemonManager DaemonManager::create(const fs::path& base, Endpoints endpoints) {
    DaemonManager m;
    // config_path lies inside data_dir, so the file can be written only once that directory
    // exists.
    m.data_dir = base / "lbrynet-data";
    m.logs_dir = base / "logs";
    m.config_path = m.data_dir / "daemon_settings.yml";
    m.endpoints = std::move(endpoints);
    // A directory that cannot be made shows up later, as the error of
    // whatever writes into it.
    platform::create_dirs(m.data_dir);
    platform::create_dirs(m.logs_dir);
    return m;
}

Result<> DaemonManager::write_config(bool allow_extension) const {
    // One create-or-truncate write; a missing data directory is an error,
    // not something to recreate behind the daemon's back.
    const std::string text = config_text(data_dir, allow_extension, endpoints.api_host, endpoints.api_port);
    // A failure to open, write or close comes back as an io AppError carrying the system error
    // code.
    if (auto written = platform::write_file(config_path, text); !written)
        return std::unexpected(AppError::io(written.error()));
    return {};
}

}  // namespace kc::daemon
