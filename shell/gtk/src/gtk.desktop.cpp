// Desktop services: known folders, notifications, the default handler,
// message boxes and launching programs.

#include <gio/gdesktopappinfo.h>
#include <libnotify/notify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "gtk.backend.hpp"

namespace shell::gtk {

Result<std::filesystem::path> GtkBackend::app_data_dir(const std::string& identifier) {
    const char* data = g_get_user_data_dir();  // $XDG_DATA_HOME or ~/.local/share
    if (!data || !*data) return error("no user data folder");
    return std::filesystem::path(data) / identifier;
}

Result<std::filesystem::path> GtkBackend::local_data_dir(const std::string& identifier) {
    const char* state = g_get_user_state_dir();  // $XDG_STATE_HOME or ~/.local/state
    if (!state || !*state) return error("no user state folder");
    return std::filesystem::path(state) / identifier;
}

Result<std::filesystem::path> GtkBackend::downloads_dir() {
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (!downloads || !*downloads) return error("the Downloads folder is not set (XDG_DOWNLOAD_DIR)");
    return std::filesystem::path(downloads);
}

std::optional<std::filesystem::path> GtkBackend::home_dir() {
    const char* home = g_getenv("HOME");
    if (home && *home) return std::filesystem::path(home);
    return std::nullopt;
}

std::filesystem::path GtkBackend::executable_path() {
    // An AppImage runs from a temporary mount; the program is the image itself.
    const char* appimage = g_getenv("APPIMAGE");
    if (appimage && *appimage && g_file_test(appimage, G_FILE_TEST_IS_REGULAR)) return appimage;
    std::error_code err;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", err);
    if (err) return {};
    // A program replaced while it runs reads as "<path> (deleted)".
    std::string text = exe.string();
    const std::string deleted = " (deleted)";
    if (text.size() > deleted.size() && text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return text;
}

void GtkBackend::notifications(bool on) {
    notifications_ = on;
    if (on && !notify_is_initted()) notify_init(config_.product_name.c_str());
}

namespace {

Result<void> show_notification(const std::string& app_name, const std::string& desktop_entry,
                               const std::string& title, const std::string& body) {
    // libnotify keeps its connection to the daemon in unguarded globals.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    if (!notify_is_initted() && !notify_init(app_name.c_str()))
        return error("the notification service cannot be reached");
    // The icon by its theme name (the identifier), at the daemon's size.
    NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), desktop_entry.c_str());
    // Lets the desktop show the application's own name and icon.
    notify_notification_set_hint(note, "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    GError* err = nullptr;
    const bool shown = notify_notification_show(note, &err);
    g_object_unref(note);
    if (!shown) {
        std::string text = err ? err->message : "notification not shown";
        g_clear_error(&err);
        return error(text);
    }
    return success();
}

}  // namespace

Result<void> GtkBackend::notify(const std::string& title, const std::string& body) {
    const std::string& name = config_.product_name;
    const std::string& entry = config_.identifier;
    if (!on_main_thread()) return show_notification(name, entry, title, body);
    // The daemon's answer is a bus round trip that may take long: the main
    // thread hands the notification over and goes on.
    const bool queued = spawn([name, entry, title, body] {
        if (auto r = show_notification(name, entry, title, body); !r)
            std::fprintf(stderr, "[shell] notification: %s\n", r.error().c_str());
    });
    if (!queued) return show_notification(name, entry, title, body);
    return success();
}

// The click is heard on the main thread: the subscription is made there,
// once the bus is connected, from the worker that shows the first one.
Result<void> GtkBackend::notify_file(const std::string& title, const std::string& body,
                                     const std::filesystem::path& file) {
    auto notices = file_notices_;
    auto show = [this, notices, name = config_.product_name, entry = config_.identifier, title, body, file] {
        if (auto r = notices->connect(); !r) return r;
        dispatch([notices] { notices->watch(); });
        return notices->show(name, entry, title, body, file);
    };
    if (!on_main_thread()) return show();
    const bool queued = spawn([show] {
        if (auto r = show(); !r) std::fprintf(stderr, "[shell] notification: %s\n", r.error().c_str());
    });
    if (!queued) return notify(title, body);
    return success();
}

namespace {

// In the child of a program started for the user, before it runs: the
// user's own mask, not this process's private one.
void give_user_umask(gpointer mask) { ::umask(static_cast<mode_t>(GPOINTER_TO_UINT(mask))); }

// Starts the desktop's handler of `url`'s scheme itself, to give it the
// user's mask; nothing when that handler is not a desktop entry (nothing
// was started).
std::optional<Result<void>> launch_handler(const std::string& url, mode_t mask) {
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    GAppInfo* handler = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    g_free(scheme);
    if (!handler) return std::nullopt;
    std::optional<Result<void>> outcome;
    if (G_IS_DESKTOP_APP_INFO(handler)) {
        GList uris{const_cast<gchar*>(url.c_str()), nullptr, nullptr};
        GError* err = nullptr;
        if (g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), &uris, nullptr,
                                                      G_SPAWN_SEARCH_PATH, give_user_umask,
                                                      GUINT_TO_POINTER(mask), nullptr, nullptr, &err)) {
            outcome = success();
        } else {
            outcome = error(err ? err->message : "no handler");
            g_clear_error(&err);
        }
    }
    g_object_unref(handler);
    return outcome;
}

}  // namespace

Result<void> GtkBackend::open_url(const std::string& url) {
    if (auto launched = launch_handler(url, user_umask_)) return *launched;
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        std::string text = err ? err->message : "no handler";
        g_clear_error(&err);
        return error(text);
    }
    return success();
}

// Not modal: the application goes on while the box is open. It takes the
// place of an earlier one still open: the user sees one at a time.
void GtkBackend::message_box(const std::string& title, const std::string& text, BoxKind kind) {
    if (open_box_) gtk_widget_destroy(open_box_);
    const bool error = kind == BoxKind::error;
    GtkWidget* box =
        gtk_message_dialog_new(nullptr, GtkDialogFlags(0), error ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO,
                               GTK_BUTTONS_OK, "%s", text.c_str());
    open_box_ = box;
    g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
                         auto* backend = static_cast<GtkBackend*>(self);
                         if (backend->open_box_ == gone) backend->open_box_ = nullptr;
                     }),
                     this);
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    // GTK 3 shows no icon for the message type by itself; the information
    // icon is set explicitly (the call is deprecated, not gone).
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* icon =
        gtk_image_new_from_icon_name(error ? "dialog-error" : "dialog-information", GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(icon);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

Result<void> GtkBackend::launch(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> all{program.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* err = nullptr;
    // Without DO_NOT_REAP_CHILD GLib starts the program through an
    // intermediate child, so it outlives this process unattached.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, give_user_umask,
                       GUINT_TO_POINTER(user_umask_), nullptr, &err)) {
        std::string text = err ? err->message : "cannot start";
        g_clear_error(&err);
        return error(text);
    }
    return success();
}

}  // namespace shell::gtk
