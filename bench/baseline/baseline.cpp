// The floor any WebKitGTK client can reach: one window, one web view, the
// same web context set-up as the client (a persistent data folder under one
// folder, SQLite cookie storage, the fixed user agent), one page.
//
//   fotoloom_baseline [--hidden | --show-after MS] [--data-dir DIR] URL
//
// --hidden never shows the window (the page still loads), as the client does
// when it starts minimised; --show-after creates it hidden and shows it MS
// milliseconds after the load has begun, as the client reveals its window
// after its set-up. The default data folder is
// $XDG_DATA_HOME/fotoloom-baseline/webview.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";
constexpr int window_width = 1280;
constexpr int window_height = 900;

struct Options {
    bool hidden = false;
    int show_after_ms = -1;  // show at once
    std::string data_dir;
    std::string url;
};

bool parse_options(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hidden") == 0) {
            options.hidden = true;
        } else if (std::strcmp(argv[i], "--show-after") == 0 && i + 1 < argc) {
            options.show_after_ms = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--data-dir") == 0 && i + 1 < argc) {
            options.data_dir = argv[++i];
        } else if (argv[i][0] != '-' && options.url.empty()) {
            options.url = argv[i];
        } else {
            return false;
        }
    }
    if (options.data_dir.empty()) {
        gchar* dir = g_build_filename(g_get_user_data_dir(), "fotoloom-baseline", "webview", nullptr);
        options.data_dir = dir;
        g_free(dir);
    }
    return !options.url.empty();
}

// The web context the client builds: website data and cache in two folders
// under one, cookies in an SQLite file beside them.
WebKitWebContext* make_context(const std::string& data_dir) {
    gchar* website_dir = g_build_filename(data_dir.c_str(), "data", nullptr);
    gchar* cache_dir = g_build_filename(data_dir.c_str(), "cache", nullptr);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", website_dir, "base-cache-directory", cache_dir, nullptr);
    g_free(website_dir);
    g_free(cache_dir);
    gchar* cookie_file = g_build_filename(data_dir.c_str(), "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookie_file, WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookie_file);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

GtkWidget* make_web_view(WebKitWebContext* context) {
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    webkit_settings_set_user_agent(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), user_agent);
    return view;
}

gboolean show_window(gpointer window) {
    gtk_widget_show(GTK_WIDGET(window));
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Options options;
    if (!parse_options(argc, argv, options)) {
        std::fprintf(stderr, "usage: fotoloom_baseline [--hidden | --show-after MS] [--data-dir DIR] URL\n");
        return 2;
    }
    g_mkdir_with_parents(options.data_dir.c_str(), 0700);

    WebKitWebContext* context = make_context(options.data_dir);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* view = make_web_view(context);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());
    if (options.hidden) {
        gtk_widget_show(view);
    } else if (options.show_after_ms >= 0) {
        gtk_widget_show(view);
        g_timeout_add(guint(options.show_after_ms), show_window, window);
    } else {
        gtk_widget_show_all(window);
    }
    gtk_main();
    g_object_unref(context);
    return 0;
}
