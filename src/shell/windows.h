// The main window as the rest of the application sees it: created from the
// manifest at start, shown again from the tray, recreated when it is gone.
#pragma once

#include <functional>
#include <memory>

#include "platform/gtk/webview.h"

namespace kc::shell {

class Windows {
public:
    Windows(platform::BridgeHandler bridge, platform::ExternalOpener opener, std::function<void()> on_last_closed);

    // The window the manifest declares: shown and centred. Its page is loaded
    // by load_main(), once the page's commands can be answered.
    void create_main_from_manifest();
    void load_main();

    enum class Fallback { SetupSize, ShellDefaults };
    // Creates the main window when there is none; the two callers that may
    // need it size it differently.
    void ensure_main(Fallback how);

    // Visible and focused; creates nothing.
    void present_main();

    bool main_exists() const { return main_ && main_->alive(); }

private:
    void adopt(std::unique_ptr<platform::WebWindow> w, bool load);

    platform::BridgeHandler bridge_;
    platform::ExternalOpener opener_;
    std::function<void()> on_last_closed_;
    std::unique_ptr<platform::WebWindow> main_;
};

}  // namespace kc::shell
