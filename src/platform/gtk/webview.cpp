/*
 * Implements the main window: a GTK window around a WebKit view that shows the page from
 * compiled-in resources under the app's own scheme, with a promise-based script bridge. One web
 * context, made on first use, registers the scheme handler, which answers every request with fixed
 * security headers. Each window injects the bridge script and hands page messages to the
 * BridgeHandler, whose answers return through run_on_ui_thread. Navigation stays on the app's
 * page, while user-clicked web, mail and phone links go to the ExternalOpener. On destruction the
 * window and view pointers are cleared and the on_closed callbacks run; environment variables
 * switch on automation and a load-time mark.
 */
#include "platform/gtk/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <string_view>
#include <vector>


namespace kc::platform {

namespace {

// The page's files sit under this resource prefix; a request for /app.js is looked up as this root
// followed by /app.js.
constexpr const char* resource_root = "/com/kestrow/companion/page";
// The injected script and the reply signal name in the constructor must both use this handler
// name.
constexpr const char* message_handler = "kestrowBridge";
// Sent with every response of the app scheme. Everything must come from the page's own origin,
// with data: images the one exception, and the page may not be framed, post forms or change its
// base URI.
constexpr const char* content_security_policy =
    "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
    "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

std::string_view scheme_of(std::string_view uri) {
    auto colon = uri.find(':');
    return colon == std::string_view::npos ? std::string_view{} : uri.substr(0, colon);
}

bool is_app_uri(const char* uri) { return uri != nullptr && scheme_of(uri) == app_scheme; }

// Only these schemes may be handed to the desktop; file: and every other scheme are dropped.
bool opens_externally(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// Matches by suffix, case-sensitively, first match in table order. "/a/logo.PNG" matches nothing
// and is served as application/octet-stream.
const char* mime_type_for(std::string_view path) {
    struct Entry {
        std::string_view ext, mime;
    };
    static constexpr Entry table[] = {
        {".html", "text/html"},      {".css", "text/css"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"},   {".ico", "image/x-icon"},    {".webp", "image/webp"},
        {".jpg", "image/jpeg"},      {".woff2", "font/woff2"},
    };
    // The size check keeps substr in range for paths shorter than the extension.
    for (const auto& e : table)
        if (path.size() >= e.ext.size() && path.substr(path.size() - e.ext.size()) == e.ext) return e.mime.data();
    return "application/octet-stream";
}

// Finishes a scheme request with the given status and body, or with an empty body when body is
// null. The announced length comes from the bytes themselves, so a 9-byte body announces 9.
void respond(WebKitURISchemeRequest* request, guint status, const char* reason, GBytes* body, const char* mime) {
    gsize size = 0;
    gconstpointer data = body ? g_bytes_get_data(body, &size) : nullptr;
    GInputStream* stream = body ? g_memory_input_stream_new_from_bytes(body)
                                : g_memory_input_stream_new_from_data("", 0, nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    (void)data;
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_response_set_content_type(response, mime);
    // fetch() sees only the headers given here, not the content type above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string content_type = mime;
    // Text types get an explicit charset, so text/html goes out as "text/html; charset=utf-8";
    // other types are sent unchanged.
    if (std::string_view(mime).starts_with("text/")) content_type += "; charset=utf-8";
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Maps the request path onto the resource tree, serving /index.html for an empty path or "/". Any
// lookup failure gives a plain-text 404, and the error itself is discarded.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    // Resource lookup is by exact key, so ".." cannot climb out of the page.
    std::string key = std::string(resource_root) + path;
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (bytes == nullptr) {
        g_clear_error(&error);
        // A static buffer needs no copy; 9 is the length of "Not Found".
        GBytes* body = g_bytes_new_static("Not Found", 9);
        respond(request, 404, "Not Found", body, "text/plain");
        g_bytes_unref(body);
        return;
    }
    // The MIME type is chosen from the path's suffix, not from the content.
    respond(request, 200, "OK", bytes, mime_type_for(path));
    g_bytes_unref(bytes);
}

// The page-side half of the bridge: a promise per call that resolves with
// `ok` or rejects with the plain error text.
std::string bridge_script(const char* global) {
    // Built in pieces so that the handler name and the global's name are spliced in; global
    // "bridge" defines window.bridge. The script does nothing when the handler is absent. The
    // global is frozen, read-only and non-configurable, so page code cannot replace invoke. A
    // reply without an err property resolves with its ok value, or with null.
    std::string s = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS";
    s += message_handler;
    s += R"JS(;
  if (!handler) return;
  const invoke = (cmd, args) => {
    let sent;
    try {
      sent = handler.postMessage({ cmd, args: args === undefined ? null : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return Promise.resolve(sent).then((reply) => {
      if (reply && Object.prototype.hasOwnProperty.call(reply, 'err')) throw String(reply.err);
      return reply ? reply.ok : null;
    });
  };
  Object.defineProperty(window, ')JS";
    // The name goes inside a quoted string without escaping, so it must be a plain identifier.
    s += global;
    s += R"JS(', { value: Object.freeze({ invoke }), writable: false, configurable: false });
})();)JS";
    return s;
}

// Built on the first call and kept for the process, so every window shares one context. The scheme
// handler and its security flags are therefore registered exactly once.
WebKitWebContext* shared_context() {
    static WebKitWebContext* context = [] {
        WebKitWebContext* ctx = webkit_web_context_new();
        webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(ctx, app_scheme, serve_app_scheme, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
        // Secure: the clipboard API needs a secure context. CORS-enabled:
        // the page's module script is fetched in CORS mode.
        webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
        return ctx;
    }();
    return context;
}

// Only the exact value "1" turns automation on; "true" or "0" do not.
bool automation_requested() {
    const char* v = std::getenv("KESTROW_COMPANION_AUTOMATION");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

class GtkWebWindow final : public WebWindow {
public:
    // The content manager is built first because the view takes it at construction. The bridge
    // script and reply handler are in place before any page loads, and nothing is shown or loaded
    // here.
    GtkWebWindow(const WindowOptions& opts, BridgeHandler bridge, ExternalOpener opener)
        : opts_(opts), bridge_(std::move(bridge)), opener_(std::move(opener)) {
        const bool automation = automation_requested();
        WebKitWebContext* ctx = shared_context();

        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        // The script goes only into top-level documents whose URL matches this pattern, so foreign
        // pages never get the bridge global.
        const char* allow[] = {"kestrow://*/*", nullptr};
        WebKitUserScript* script =
            webkit_user_script_new(bridge_script(opts.bridge_global.c_str()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
        // The with-reply variant lets on_message answer each postMessage; the script receives that
        // answer as the value its promise settles with.
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, message_handler, nullptr);
        std::string signal = std::string("script-message-with-reply-received::") + message_handler;
        g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), this);

        // Automation control is a construct-time property, which is why automation is decided
        // before the view is made.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm,
                                             "is-controlled-by-automation", automation, nullptr));
        g_object_unref(ucm);  // the view holds it now

        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        // A static control panel needs no GPU compositing; it costs memory.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        // Clipboard access also depends on shared_context registering the scheme as secure.
        webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
        // Developer tools are available only in automation mode.
        webkit_settings_set_enable_developer_extras(settings, automation);

        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
        // The same variable that enables the mark names the file on_load_changed appends to.
        if (std::getenv("KESTROW_LOAD_MARK") != nullptr)
            g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), nullptr);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), opts.title.c_str());
        gtk_window_set_role(GTK_WINDOW(window_), opts.label.c_str());
        // A size is applied only when both sides are positive; a single zero leaves the toolkit
        // default for both.
        if (opts.width > 0 && opts.height > 0)
            gtk_window_set_default_size(GTK_WINDOW(window_), opts.width, opts.height);
        if (opts.min_width > 0 && opts.min_height > 0) {
            GdkGeometry geometry{};
            geometry.min_width = opts.min_width;
            geometry.min_height = opts.min_height;
            gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        }
        if (opts.center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        if (!opts.icon_resource.empty()) {
            // A missing or unreadable icon resource is skipped without an error.
            if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(opts.icon_resource.c_str(), nullptr)) {
                gtk_window_set_icon(GTK_WINDOW(window_), icon);
                g_object_unref(icon);
            }
        }
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // destroy fires however the window goes away, and on_destroy turns it into the on_closed
        // callbacks.
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

        // Runs last, once view_ is set, because the automation session is handed view_.
        if (automation) register_automation(ctx);
    }

    // Does nothing once the window has been destroyed; present below behaves the same way.
    void show() override {
        if (window_) gtk_widget_show_all(window_);
    }

    void present() override {
        if (!window_) return;
        gtk_widget_show_all(window_);
        gtk_window_present(GTK_WINDOW(window_));
    }

    void load_page() override {
        if (!view_) return;
        // Page "index.html" loads <app_scheme>://localhost/index.html, which serve_app_scheme
        // answers from the resources.
        std::string uri = std::string(app_scheme) + "://localhost/" + opts_.page;
        webkit_web_view_load_uri(view_, uri.c_str());
    }

    bool alive() const override { return window_ != nullptr; }

    // Callbacks accumulate, and on_destroy runs them in registration order.
    void on_closed(std::function<void()> fn) override { closed_.push_back(std::move(fn)); }

private:
    // Returning TRUE tells WebKit that the reply will be given, possibly later. The message goes
    // to the bridge as JSON text, together with a completion that may run on any thread.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        JSCContext* js = jsc_value_get_context(value);
        // Message handlers are exposed to every page the view shows; only our
        // own page may drive the application.
        const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
        // A null view or a null URI is refused as well.
        if (!is_app_uri(uri)) {
            answer(js, reply, R"({"err":"bridge calls are accepted only from the application's own page"})");
            return TRUE;
        }
        char* text = jsc_value_to_json(value, 0);
        // A value that cannot be serialised is sent as the JSON null.
        std::string message = text ? text : "null";
        g_free(text);

        // Extra references keep the reply and the JS context alive until the completion answers
        // and drops them. The handler must therefore call the completion exactly once.
        webkit_script_message_reply_ref(reply);
        g_object_ref(js);
        // The reply may arrive on any thread; it is answered on the UI thread.
        self->bridge_(std::move(message), [reply, js](std::string reply_json) {
            run_on_ui_thread([reply, js, reply_json = std::move(reply_json)] {
                answer(js, reply, reply_json);
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            });
        });
        return TRUE;
    }

    static void answer(JSCContext* js, WebKitScriptMessageReply* reply, const std::string& reply_json) {
        // The reply text is parsed as JSON in the page's context, so {"ok":3} reaches the script
        // as an object whose ok is 3.
        JSCValue* v = jsc_value_new_from_json(js, reply_json.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        // Response decisions are left to WebKit's default handling by returning FALSE.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // New-window requests are refused even for app URIs, so the page stays in this single
        // view.
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // Links the user clicks to the web, mail or phone go to the desktop's
        // handler; the view itself never leaves the application's page.
        const bool user_click = webkit_navigation_action_get_navigation_type(action) ==
                                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                                webkit_navigation_action_is_user_gesture(action);
        // A script-driven jump to https without a user gesture is refused without being opened. A
        // click on a file: link is refused as well.
        if (uri != nullptr && user_click && opens_externally(scheme_of(uri)) && self->opener_) self->opener_(uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // Benchmarks measure exec-to-loaded from the outside through this mark.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
        if (event != WEBKIT_LOAD_FINISHED) return;
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        if (FILE* f = std::fopen(std::getenv("KESTROW_LOAD_MARK"), "a")) {
            // Wall-clock nanoseconds, one line per finished load; 2 s and 5 ns are written as
            // 2000000005.
            std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fclose(f);
        }
    }

    static void on_view_close(WebKitWebView*, gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        // The page asked to close itself; destroying the window leads on to on_destroy.
        if (self->window_) gtk_widget_destroy(self->window_);
    }

    static void on_destroy(GtkWidget*, gpointer self_ptr) {
        auto* self = static_cast<GtkWebWindow*>(self_ptr);
        // Both pointers are cleared before the callbacks run, so code they call sees alive()
        // false, and show, present and load_page do nothing.
        self->window_ = nullptr;
        self->view_ = nullptr;
        for (auto& fn : self->closed_) fn();
    }

    void register_automation(WebKitWebContext* ctx) {
        // The shared context is shared by every window, so automation is allowed for all of them.
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "kestrow-companion");
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self_ptr);
    }

    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
        // Automation drives this window's existing view instead of a new one; after destruction
        // this returns null.
        return static_cast<GtkWebWindow*>(self_ptr)->view_;
    }

    WindowOptions opts_;
    BridgeHandler bridge_;
    ExternalOpener opener_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::vector<std::function<void()>> closed_;
};

}  // namespace

std::unique_ptr<WebWindow> WebWindow::create(const WindowOptions& opts, BridgeHandler bridge, ExternalOpener opener) {
    return std::make_unique<GtkWebWindow>(opts, std::move(bridge), std::move(opener));
}

// The function goes on the heap because GLib passes only a pointer. G_SOURCE_REMOVE makes it run
// once, after which the destroy notify deletes it. A null context means the default main context,
// which runs fn at once when the caller already owns it and otherwise schedules it.
void run_on_ui_thread(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace kc::platform
