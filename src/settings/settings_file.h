// settings.json on disk: a careful read for start-up and the write that
// save_settings performs.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "commands/app_error.h"
#include "settings/settings_record.h"

namespace kc::settings {

// A real settings file is under a hundred bytes; anything past this is not
// one and is not read into memory.
inline constexpr std::size_t max_settings_file_size = 1 << 20;

// The bytes of a regular file of at most max_settings_file_size bytes;
// absent for anything else (missing, unreadable, a directory, a FIFO that
// would block, a device, too large).
std::optional<std::string> read_settings_file(const std::filesystem::path& settings_path);

// Writes the five-line file form. An existing file must accept writing (a
// settings.json the user made read-only stays read-only and the call fails);
// the new bytes then replace the old in one rename, so a failure or a second
// writer never leaves a mixture. Io error with the system's text on failure;
// the old file is intact then.
Result<> write_settings_file(const std::filesystem::path& settings_path, const AppSettings& s);

}  // namespace kc::settings
