/*
 * Produces error text: AppError::io takes the operating system's strerror wording for generic and
 * system category codes and the category's own message for others, and display puts the kind's
 * prefix before the message.
 */
#include "commands/app_error.h"

#include <cstring>

namespace kc {

std::string os_error_text(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    return std::string(strerror_r(errnum, buf, sizeof buf));
}

AppError AppError::io(std::error_code ec) {
    return {Kind::Io, ec.category() == std::generic_category() || ec.category() == std::system_category()
                          ? os_error_text(ec.value())
                          : ec.message()};
}

std::string AppError::display() const {
    const char* prefix = "";
    switch (kind) {
        case Kind::Io: prefix = "IO error: "; break;
        case Kind::Download: prefix = "Download failed: "; break;
        case Kind::Extraction: prefix = "Extraction failed: "; break;
        case Kind::Process: prefix = "Process error: "; break;
        case Kind::Rpc: prefix = "RPC error: "; break;
    }
    // For example, the Download kind with the message "timed out" gives "Download failed: timed
    // out".
    return prefix + message;
}

}  // namespace kc
