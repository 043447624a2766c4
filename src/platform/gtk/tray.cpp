/*
 * Builds the tray icon and its menu by loading an AppIndicator library at run time with dlopen
 * instead of linking it. build_tray first resolves the four needed entry points through load_api.
 * It then writes the compiled-in PNG into a per-user theme directory with install_icon, because
 * the indicator takes icons only by name from a directory. Next it builds a GTK menu whose entries
 * carry their ids as object data and report activations to one heap-held handler. Finally it
 * creates the indicator, attaches the title and menu, and makes it active; any failing step ends
 * the build with a message naming what went wrong.
 */
#include "platform/gtk/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <memory>

namespace kc::platform {

namespace {

// The few entry points we use, with the C signatures of the library.
struct AppIndicatorApi {
    // The indicator is held only as a plain GObject pointer, so these signatures need none of the
    // library's own types.
    GObject* (*new_with_path)(const char* id, const char* icon_name, int category, const char* theme_path);
    void (*set_status)(GObject* self, int status);
    void (*set_menu)(GObject* self, GtkMenu* menu);
    void (*set_title)(GObject* self, const char* title);
};

// Passed as the category argument of new_with_path and the status argument of set_status.
constexpr int category_application_status = 0;
constexpr int status_active = 1;

// Tries each name in order and returns the first library whose four entry points all resolve. Each
// failure is appended to why, separated by "; ", so with both default names failing the message
// lists two reasons in that order.
std::expected<AppIndicatorApi, std::string> load_api(const std::vector<std::string>& libraries) {
    std::string why;
    for (const auto& name : libraries) {
        void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            const char* err = dlerror();
            // dlerror may return null, so the fallback names the library instead.
            why += (why.empty() ? "" : "; ") + std::string(err ? err : name + ": cannot be loaded");
            continue;
        }
        AppIndicatorApi api{};
        api.new_with_path = reinterpret_cast<decltype(api.new_with_path)>(dlsym(lib, "app_indicator_new_with_path"));
        api.set_status = reinterpret_cast<decltype(api.set_status)>(dlsym(lib, "app_indicator_set_status"));
        api.set_menu = reinterpret_cast<decltype(api.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
        api.set_title = reinterpret_cast<decltype(api.set_title)>(dlsym(lib, "app_indicator_set_title"));
        // A library with only some of the four symbols counts as a failure, like one that did not
        // load.
        if (api.new_with_path && api.set_status && api.set_menu && api.set_title) return api;
        why += (why.empty() ? "" : "; ") + name + ": the AppIndicator functions are missing";
        // Kept loaded: unloading a GType-registering library is unsafe.
    }
    return std::unexpected("no AppIndicator library could be loaded (" + why + ")");
}

// AppIndicator takes an icon by name from a theme directory, so the
// compiled-in icon is written into the user's private runtime directory.
std::expected<std::string, std::string> install_icon(const std::string& resource, const std::string& name) {
    // The theme directory is the runtime directory joined with the indicator id; id "companion"
    // gives <runtime>/companion holding companion.png.
    gchar* dir = g_build_filename(g_get_user_runtime_dir(), name.c_str(), nullptr);
    std::string theme_dir = dir;
    g_free(dir);
    // Mode 0700 keeps the directory private to the user; a directory that already exists is not an
    // error.
    if (g_mkdir_with_parents(theme_dir.c_str(), 0700) != 0) return std::unexpected("cannot create " + theme_dir);
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (bytes == nullptr) {
        std::string msg = error ? error->message : "missing";
        g_clear_error(&error);
        return std::unexpected("tray icon " + resource + ": " + msg);
    }
    gsize size = 0;
    const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes, &size));
    std::string file = theme_dir + "/" + name + ".png";
    // The whole resource is written, replacing any copy left by an earlier run.
    const bool ok = g_file_set_contents(file.c_str(), data, static_cast<gssize>(size), &error);
    // The bytes are released before the result is checked, so both the success and the failure
    // path free them.
    g_bytes_unref(bytes);
    if (!ok) {
        std::string msg = error ? error->message : "write failed";
        g_clear_error(&error);
        return std::unexpected("tray icon " + file + ": " + msg);
    }
    return theme_dir;
}

}  // namespace

// The library is loaded first, so a missing library is reported before anything is written to
// disk.
std::expected<void, std::string> build_tray(const TrayOptions& options, std::function<void(const std::string&)> on_choice) {
    auto api = load_api(options.libraries);
    if (!api) return std::unexpected(api.error());
    auto theme_dir = install_icon(options.icon_resource, options.id);
    if (!theme_dir) return std::unexpected(theme_dir.error());

    // Lives as long as the process, like the menu that calls it.
    auto* handler = new std::function<void(const std::string&)>(std::move(on_choice));
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : options.entries) {
        // An empty id makes a separator, which gets neither id data nor a signal. A labelled item
        // keeps its own copy of the id, freed with the widget.
        GtkWidget* item = entry.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.label.c_str());
        if (item == nullptr) return std::unexpected("cannot create the tray menu entry \"" + entry.label + "\"");
        if (!entry.id.empty()) {
            g_object_set_data_full(G_OBJECT(item), "kc-entry-id", g_strdup(entry.id.c_str()), g_free);
            // The unary plus turns the captureless lambda into a plain function pointer for
            // G_CALLBACK. The shared handler arrives as user data, and the id is read back from
            // the activated item.
            g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer h) {
                                 const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(it), "kc-entry-id"));
                                 (*static_cast<std::function<void(const std::string&)>*>(h))(id ? id : "");
                             }),
                             handler);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    // Makes every appended item visible; menu items start hidden in GTK.
    gtk_widget_show_all(menu);

    // The id serves both as the indicator's identifier and as its icon name, matching the <id>.png
    // that install_icon wrote into theme_dir.
    GObject* indicator = api->new_with_path(options.id.c_str(), options.id.c_str(), category_application_status,
                                            theme_dir->c_str());
    if (indicator == nullptr) return std::unexpected(std::string("the tray icon could not be created"));
    api->set_title(indicator, options.title.c_str());
    api->set_menu(indicator, GTK_MENU(menu));
    // The status is set last, once the title and menu are attached.
    api->set_status(indicator, status_active);
    return {};
}

}  // namespace kc::platform
