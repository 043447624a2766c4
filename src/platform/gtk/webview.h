// The main window: a GTK window hosting a WebKit view that shows the page
// served from the executable and carries the script bridge.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace kc::platform {

struct WindowOptions {
    std::string label;
    std::string title;
    std::string page;  // path inside the app's own scheme, e.g. "index.html"
    int width = 0, height = 0;          // 0: the toolkit's default
    int min_width = 0, min_height = 0;  // 0: no minimum
    bool center = false;
    std::string icon_resource;  // GResource path of the window icon
    std::string bridge_global;  // the page-side global that offers invoke()
};

// Answers a bridge message: given the message as JSON text, call respond
// exactly once (from any thread) with the reply as JSON text: {"ok": v} or
// {"err": "text"}.
using BridgeHandler = std::function<void(std::string message_json, std::function<void(std::string)> respond)>;

// Opens a URL or a path with the desktop's default handler.
using ExternalOpener = std::function<void(const std::string& uri)>;

class WebWindow {
public:
    // Builds the window and its view without showing or loading anything yet.
    static std::unique_ptr<WebWindow> create(const WindowOptions& opts, BridgeHandler bridge, ExternalOpener opener);
    virtual ~WebWindow() = default;

    virtual void show() = 0;
    virtual void present() = 0;  // visible and focused
    virtual void load_page() = 0;
    virtual bool alive() const = 0;
    // Called once when the window has been destroyed (closed by the user).
    virtual void on_closed(std::function<void()> fn) = 0;
};

// The app's own URI scheme, served from the compiled-in resources.
inline constexpr const char* app_scheme = "kestrow";

// Runs fn on the UI thread's main loop, from any thread.
void run_on_ui_thread(std::function<void()> fn);

}  // namespace kc::platform
