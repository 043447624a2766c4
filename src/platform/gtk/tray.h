// The tray icon and its menu, through Ayatana AppIndicator (or the older
// libappindicator) loaded at run time, so the application links neither.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kc::platform {

struct TrayEntry {
    std::string id;     // empty for a separator
    std::string label;
};

struct TrayOptions {
    std::string id;             // the indicator's identifier on the bus
    std::string title;          // shown by trays as the icon's tooltip
    std::string icon_resource;  // GResource path of a PNG
    std::vector<TrayEntry> entries;
    // Libraries tried in order.
    std::vector<std::string> libraries{"libayatana-appindicator3.so.1", "libappindicator3.so.1"};
};

// Builds the indicator and its menu; choices arrive on the UI thread with the
// entry's id. The indicator lives until the process ends. The error names
// what is missing.
std::expected<void, std::string> build_tray(const TrayOptions& options, std::function<void(const std::string&)> on_choice);

}  // namespace kc::platform
