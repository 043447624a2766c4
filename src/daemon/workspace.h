// The text of daemon_settings.yml, kept apart from the writing so that it can
// be checked byte for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "daemon/constants.h"

namespace kc::daemon {

// The whole configuration file for a daemon whose data directory is data_dir,
// with the browser extension's origin allowed or the line commented out.
std::string config_text(const std::filesystem::path& data_dir, bool allow_extension,
                        std::string_view host = api_host, std::uint16_t port = api_port);

// The content of a YAML double-quoted scalar for text. Ordinary text comes
// back unchanged; '"' and '\' get a backslash, and characters the daemon's
// YAML reader refuses raw or would fold as line breaks become escapes, so the
// daemon reads back exactly this text.
std::string yaml_double_quoted(std::string_view text);

}  // namespace kc::daemon
