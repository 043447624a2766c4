/*
 * Owns the one main web window and the handlers every window is created with. Both creation paths
 * take their shared fields from base_options and pass the new window to adopt, which retires any
 * earlier window, ties its close to on_last_closed, shows it and, if asked, loads its page. The
 * manifest path leaves loading to load_main; ensure_main loads at once. main_exists counts a
 * window whose alive() is false as absent, so ensure_main builds a new one in its place.
 */
#include "shell/windows.h"

#include <glib.h>

#include "app_context.h"

namespace kc::shell {

namespace {

// Only the fields every main window shares; each caller decides size and centring.
platform::WindowOptions base_options() {
    platform::WindowOptions o;
    o.label = app_context::window_label;
    o.title = app_context::window_title;
    o.page = app_context::window_page;
    o.icon_resource = app_context::window_icon_resource;
    o.bridge_global = app_context::bridge_global;
    return o;
}

}  // namespace

Windows::Windows(platform::BridgeHandler bridge, platform::ExternalOpener opener, std::function<void()> on_last_closed)
    : bridge_(std::move(bridge)), opener_(std::move(opener)), on_last_closed_(std::move(on_last_closed)) {}

void Windows::adopt(std::unique_ptr<platform::WebWindow> w, bool load) {
    // A window that closed is only dropped later, never from inside its own
    // destroy handler.
    if (main_) {
        auto* old = main_.release();
        // g_idle_add runs the lambda on a later main-loop iteration, and G_SOURCE_REMOVE makes it
        // run once, so the old window is deleted exactly once after the current handler returns.
        g_idle_add([](gpointer p) -> gboolean { delete static_cast<platform::WebWindow*>(p); return G_SOURCE_REMOVE; }, old);
    }
    main_ = std::move(w);
    // The main window is the only window: closing it ends the application.
    main_->on_closed(on_last_closed_);
    main_->show();
    if (load) main_->load_page();
}

void Windows::load_main() {
    if (main_exists()) main_->load_page();
}

void Windows::create_main_from_manifest() {
    platform::WindowOptions o = base_options();
    o.width = app_context::window_width;
    o.height = app_context::window_height;
    o.min_width = app_context::window_min_width;
    o.min_height = app_context::window_min_height;
    o.center = true;
    // false: the page stays unloaded until load_main is called.
    adopt(platform::WebWindow::create(o, bridge_, opener_), false);
}

void Windows::ensure_main(Fallback how) {
    if (main_exists()) return;
    platform::WindowOptions o = base_options();
    // SetupSize opens at 720 by 520 and cannot shrink below 600 by 400; ShellDefaults keeps
    // whatever base_options leaves.
    if (how == Fallback::SetupSize) {
        o.width = 720;
        o.height = 520;
        o.min_width = 600;
        o.min_height = 400;
    }
    adopt(platform::WebWindow::create(o, bridge_, opener_), true);
}

void Windows::present_main() {
    if (main_exists()) main_->present();
}

}  // namespace kc::shell
