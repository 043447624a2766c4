// The baseline for the start-up and memory benchmark: the smallest
// WebKitGTK window that shows the same page from the same compiled-in
// resources, with every setting left at WebKit's defaults.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

// Answers every scheme request from compiled-in resources: the request path is appended to a fixed
// resource prefix, with an empty path or / served as /index.html; an unknown path gets an empty
// body.
static void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    std::string key = "/com/kestrow/companion/page" + path;
    GBytes* bytes = g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) bytes = g_bytes_new_static("", 0);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The type is chosen by extension only; anything unlisted goes out as
    // application/octet-stream.
    const char* mime = path.ends_with(".html") ? "text/html"
                       : path.ends_with(".css") ? "text/css"
                       : path.ends_with(".js")  ? "text/javascript"
                       : path.ends_with(".png") ? "image/png"
                                                : "application/octet-stream";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mime);
    // The stream holds its own reference to the bytes, so both can be released here.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// On each finished load, if the mark variable names a file, appends one line with the wall-clock
// time in nanoseconds since the epoch; for example, 1 s plus 5 ns is written as 1000000005.
static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (const char* mark = std::getenv("KESTROW_LOAD_MARK")) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        if (FILE* f = std::fopen(mark, "a")) {
            std::fprintf(f, "%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
            std::fclose(f);
        }
    }
}

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* ctx = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(ctx, "kestrow", serve, nullptr, nullptr);
    // Marks the custom scheme as CORS-enabled so its pages can make cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(ctx), "kestrow");
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 880, 620);
    GtkWidget* view = webkit_web_view_new_with_context(ctx);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);
    // Closing the window ends gtk_main, and with it the process.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "kestrow://localhost/index.html");
    gtk_main();
    return 0;
}
