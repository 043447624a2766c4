// Opening a path or URL with the desktop's default handler (GIO).
#pragma once

#include <string>

namespace kc::platform {

// An absolute path becomes a file:// URI; a text that starts with a URI
// scheme ("https:", "mailto:", ...) is used as it is; a relative path is
// taken from the working directory. The handler is started and not waited
// for; every failure (no handler, nothing there) is ignored.
//
// Safe from any thread: GIO's application lookup is locked internally and
// the launch needs no main context (a handler is spawned detached; D-Bus
// activation and the portal, where used, go through GDBus's own thread). It
// may block briefly on file-type lookups, so the runtime calls it from the
// blocking pool.
void open_with_default_handler(const std::string& path_or_url);

}  // namespace kc::platform
