// Notifications about a saved file: a click on one (the notification's
// default action) shows the file in the desktop's file manager, through the
// file managers' shared interface, org.freedesktop.FileManager1.ShowItems.
// The notification goes straight to org.freedesktop.Notifications, whose
// answer names it; the session bus's signals say when it is clicked or gone.

#include "gtk.file_notices.hpp"

#include <cstdio>

namespace shell::gtk {

namespace {

// The daemon uses the same string for its bus name and its interface, so this one constant serves
// as both in the Notify call, and as the interface filter in `watch`.
constexpr const char* notifications_name = "org.freedesktop.Notifications";
constexpr const char* notifications_path = "/org/freedesktop/Notifications";

// Only a failure matters here, but the answer must still be taken to learn of it and to release
// it. No FileNotices is passed in, so the answer may arrive after that object is gone.
void report_shown(GObject* bus, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &err);
    if (answer) g_variant_unref(answer);
    if (!err) return;
    std::fprintf(stderr, "[shell] show in the file manager: %s\n", err->message);
    g_error_free(err);
}

}  // namespace

// The subscription holds a bare `this`, so it ends with the object, and before the reference to
// the bus it is removed from is dropped. An id of 0 means `watch` never subscribed.
FileNotices::~FileNotices() {
    if (bus_ && subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    if (bus_) g_object_unref(bus_);
}

Result<void> FileNotices::connect() {
    std::lock_guard lock(mutex_);
    // Later calls keep the first connection. The lock is held across the blocking call below, so
    // two threads cannot both store one and lose a reference.
    if (bus_) return success();
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus_) {
        std::string text = err ? err->message : "no session bus";
        g_clear_error(&err);
        return error(text);
    }
    return success();
}

void FileNotices::watch() {
    std::lock_guard lock(mutex_);
    // One subscription covers all notifications: a second would handle each click twice.
    if (!bus_ || subscription_) return;
    // From any sender: the daemon's unique name may change with a restart.
    subscription_ =
        g_dbus_connection_signal_subscribe(bus_, nullptr, notifications_name, nullptr, notifications_path,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

Result<void> FileNotices::show(const std::string& app_name, const std::string& desktop_entry,
                               const std::string& title, const std::string& body,
                               const std::filesystem::path& file) {
    if (auto r = connect(); !r) return r;
    GError* err = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &err);
    if (!uri) {
        std::string text = err ? err->message : "no address for the file";
        g_clear_error(&err);
        return error(text);
    }
    // Pairs of key and label, ended by null. `signalled` compares the key "default" with what a
    // click sends back.
    const char* actions[] = {"default", "Show in Folder", nullptr};
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry.c_str()));
    // The lock is not held during this wait, because `signalled` takes it on the main thread. In
    // the arguments, 0 replaces no earlier notification and -1 leaves the time on screen to the
    // daemon.
    GVariant* answer = g_dbus_connection_call_sync(
        bus_, notifications_name, notifications_path, notifications_name, "Notify",
        g_variant_new("(susss^asa{sv}i)", app_name.c_str(), 0u, desktop_entry.c_str(), title.c_str(),
                      body.c_str(), actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (!answer) {
        g_free(uri);
        std::string text = err ? err->message : "notification not shown";
        g_clear_error(&err);
        return error(text);
    }
    guint32 id = 0;
    g_variant_get(answer, "(u)", &id);
    g_variant_unref(answer);
    std::lock_guard lock(mutex_);
    // Assigning overwrites an old entry if the daemon hands out an id again, as it may after a
    // restart. The map keeps its own copy, so `uri` can be freed.
    files_[id] = uri;
    g_free(uri);
    return success();
}

// On the main thread, whose context the subscription was made in.
void FileNotices::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                            GVariant* parameters, gpointer self) {
    static_cast<FileNotices*>(self)->signalled(signal, parameters);
}

// An empty `action` stands for a closed notification. For example, ActionInvoked (7, "default")
// looks up file 7 and goes on to ShowItems, while NotificationClosed (7, 2) erases entry 7 and
// stops there.
void FileNotices::signalled(const std::string& signal, GVariant* parameters) {
    guint32 id = 0;
    std::string action;
    if (signal == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        action = key;
    } else if (signal == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
    } else {
        return;
    }
    std::string uri;
    {
        std::lock_guard lock(mutex_);
        auto it = files_.find(id);
        // The signals also tell of other programs' notifications, whose ids are not in the map.
        if (it == files_.end()) return;
        uri = it->second;
        if (action.empty()) files_.erase(it);  // gone without a click
    }
    if (action != "default") return;
    const char* uris[] = {uri.c_str(), nullptr};
    // Asynchronous, so a slow file manager does not hold up the main thread. The lock is already
    // released, and the message gets its own copy of `uris`.
    g_dbus_connection_call(bus_, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, report_shown, nullptr);
}

}  // namespace shell::gtk
