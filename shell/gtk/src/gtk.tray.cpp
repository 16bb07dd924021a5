// The tray icon as a StatusNotifierItem on the session bus, its menu
// exported with libdbusmenu-glib. The item is written over GDBus because the
// indicator libraries offer no Activate (the left click that shows the window).

#include <libdbusmenu-glib/dbusmenu-glib.h>

#include <atomic>
#include <cstdio>

#include "gtk.backend.hpp"

namespace shell::gtk {

namespace {

constexpr const char* item_interface = "org.kde.StatusNotifierItem";
// Used both as the watcher's bus name and as the interface name in the calls and the subscription
// below.
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";

// What GDBus lets a host read and call. A property added here also needs a branch in
// `SniTray::property`, or reading it gives an error. All are read-only, which is why the vtable
// has no setter. Of the signals, the code below emits NewStatus.
constexpr const char* item_xml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// Starts at 1 and does not go back when a tray is destroyed, so two trays of this process do not
// get the same object path.
int next_tray_number() {
    static int count = 0;  // main thread only
    return ++count;
}

// One pixmap in the protocol's form: ARGB32 in network byte order.
GVariant* pixmap_variant(const Icon& icon) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // A 32 by 32 icon needs 32 * 32 * 4 = 4096 bytes. An icon with a side of zero or less, or with
    // any other byte count, gives an empty list instead of a broken pixmap.
    const auto size = std::size_t(icon.width) * std::size_t(icon.height) * 4;
    if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == size) {
        std::vector<guint8> argb(size);
        for (std::size_t i = 0; i < size; i += 4) {
            // Moves alpha to the front: the bytes 10, 20, 30, 255 (red, green, blue, alpha) become
            // 255, 10, 20, 30. Working byte by byte gives the same order on any machine.
            argb[i] = icon.rgba[i + 3];
            argb[i + 1] = icon.rgba[i];
            argb[i + 2] = icon.rgba[i + 1];
            argb[i + 3] = icon.rgba[i + 2];
        }
        // Copies the bytes, so `argb` may go at the end of the block; the builder then takes over
        // the new variant through "@ay".
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), size, 1);
        g_variant_builder_add(&list, "(ii@ay)", icon.width, icon.height, bytes);
    }
    return g_variant_builder_end(&list);
}

// What one menu entry needs when it is clicked. It holds copies, so it does not depend on the menu
// or the options it was built from.
struct ItemActivation {
    MenuHandler handler;
    MenuItem item;
};

// The constructor only stores its arguments; `start` does the bus work and is called once, by
// `make_tray`. From then on GDBus holds the raw `this` for its callbacks, so the object must stay
// at one address and the destructor has to withdraw every registration. When `start` stops early,
// the members it did not reach stay null or zero, and the other methods check for that.
class SniTray final : public TrayImpl {
public:
    SniTray(GtkBackend& backend, const TrayOptions& options) : backend_(backend), options_(options) {}
    ~SniTray() override;

    void start();
    const std::string& id() const override { return options_.id; }
    Result<void> set_menu(const Menu& menu) override;
    Result<void> set_visible(bool visible) override;
    bool hosted() const override { return hosted_; }

private:
    static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer self);
    static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant*, gpointer self);
    static void on_registered(GObject* source, GAsyncResult* result, gpointer self);
    static void on_host_answer(GObject* source, GAsyncResult* result, gpointer self);
    static void on_item_activated(DbusmenuMenuitem*, guint, gpointer data);

    GVariant* property(const std::string& name) const;
    void icon_event(TrayIconEvent::Button button);
    void register_with_watcher();
    void ask_for_host();
    DbusmenuMenuitem* build_root(const Menu& menu) const;
    void emit(const char* signal, GVariant* args);

    GtkBackend& backend_;
    TrayOptions options_;
    int number_ = 0;
    std::string service_;  // what the watcher is given: a bus name or an object path
    std::string item_path_;
    std::string icon_name_;  // the icon theme's, when installed
    std::string menu_path_;
    bool visible_ = true;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint watch_ = 0;
    guint host_signals_ = 0;
    // Cancels the answers still on their way when the item goes.
    GCancellable* pending_ = g_cancellable_new();
    // Written by the bus callbacks; atomic, so that `hosted` can be read from another thread
    // without a lock.
    std::atomic<bool> hosted_{false};
    DbusmenuServer* server_ = nullptr;
    // This object's own reference to the root the server shows now; null until `set_menu` has run
    // with a server.
    DbusmenuMenuitem* root_ = nullptr;
};

SniTray::~SniTray() {
    // Comes first: answers still on their way call back later, when `self` is gone, and the
    // cancelled error is what tells `on_registered` and `on_host_answer` not to touch it.
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
    if (watch_) g_bus_unwatch_name(watch_);
    // This and the next line use `connection_`, so its reference is given up last.
    if (host_signals_) g_dbus_connection_signal_unsubscribe(connection_, host_signals_);
    if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
    if (root_) g_object_unref(root_);
    if (server_) g_object_unref(server_);
    if (connection_) g_object_unref(connection_);
}

// The order matters: the item and its menu are exported before the watcher is told of them,
// because a host may read the properties as soon as it hears of the item.
void SniTray::start() {
    number_ = next_tray_number();
    if (themed_icon(backend_.config().identifier)) icon_name_ = backend_.config().identifier;
    GError* err = nullptr;
    connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!connection_) {
        // No session bus: the application runs without a visible tray.
        std::fprintf(stderr, "[shell] tray: no session bus: %s\n", err ? err->message : "unknown");
        g_clear_error(&err);
        return;
    }
    // The first tray gets /StatusNotifierItem and /MenuBar, the second /StatusNotifierItem2 and
    // /MenuBar2.
    const std::string suffix = number_ == 1 ? "" : std::to_string(number_);
    item_path_ = "/StatusNotifierItem" + suffix;
    menu_path_ = "/MenuBar" + suffix;
    // The first item goes by the connection's unique name (a host then looks
    // at /StatusNotifierItem), which the bus never gives twice; a name made
    // of the process id is the same for two sandboxed apps, which both tend
    // to have small ids. Further items of this process go by object path.
    const char* unique = g_dbus_connection_get_unique_name(connection_);
    service_ = number_ == 1 && unique ? unique : item_path_;

    // Parsed once and kept for the life of the process, as every tray registers the same
    // interface.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(item_xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, item_path_.c_str(), node->interfaces[0],
                                                      &vtable, this, nullptr, &err);
    if (!registration_) {
        std::fprintf(stderr, "[shell] tray: %s\n", err ? err->message : "cannot export the item");
        g_clear_error(&err);
        return;
    }
    // Has to exist before `set_menu`, which without a server only stores the menu.
    server_ = dbusmenu_server_new(menu_path_.c_str());
    (void)set_menu(options_.menu);
    // A host registering or leaving changes whether anything shows the icon.
    host_signals_ = g_dbus_connection_signal_subscribe(connection_, watcher_name, watcher_name, nullptr,
                                                       watcher_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       on_watcher_signal, this, nullptr);
    // Also reports the state at the start, so a watcher that is already running leads to
    // `on_watcher_appeared` too; no separate first registration is needed.
    watch_ = g_bus_watch_name_on_connection(connection_, watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            on_watcher_appeared, on_watcher_vanished, this, nullptr);
}

// Runs again whenever the watcher comes back, for example after the panel restarts: a new watcher
// knows nothing of the earlier registration.
void SniTray::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    tray->register_with_watcher();
    tray->ask_for_host();
}

void SniTray::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<SniTray*>(self)->hosted_ = false;
}

void SniTray::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* signal, GVariant*, gpointer self) {
    const std::string name = signal;
    // One of several hosts leaving may leave others: ask again either way.
    if (name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered")
        static_cast<SniTray*>(self)->ask_for_host();
}

// Does not wait for the answer, which comes to `on_registered` on the main loop. `pending_` ties
// the call to this object's life.
void SniTray::register_with_watcher() {
    g_dbus_connection_call(connection_, watcher_name, watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", service_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, pending_, on_registered, this);
}

// An icon the watcher refused is shown nowhere: said once, in the log.
void SniTray::on_registered(GObject* source, GAsyncResult* result, gpointer self) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    // A cancelled call means the tray is being destroyed or is gone, so `self` must not be used
    // outside this branch.
    if (!g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        std::fprintf(stderr, "[shell] tray: the notification area did not take the icon: %s\n", err->message);
        static_cast<SniTray*>(self)->hosted_ = false;
    }
    g_error_free(err);
}

// Asks for the property anew each time instead of counting hosts from the signals. The expected
// type "(v)" makes GDBus turn a reply of another shape into an error, so `on_host_answer` can
// unpack what it gets without checking the outer type.
void SniTray::ask_for_host() {
    g_dbus_connection_call(connection_, watcher_name, watcher_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", watcher_name, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, pending_, on_host_answer, this);
}

// A watcher without a host (or one that cannot say) shows the icon nowhere.
void SniTray::on_host_answer(GObject* source, GAsyncResult* result, gpointer self) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
    if (!reply) {
        // Read before the error is freed, as the decision to touch `self` depends on it.
        const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_error_free(err);
        if (!cancelled) static_cast<SniTray*>(self)->hosted_ = false;
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // The variant may hold any type, so it is checked before it is read; anything but a boolean
    // counts as no host.
    const bool host = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    static_cast<SniTray*>(self)->hosted_ = host;
}

// Builds a new variant for each read, so a host sees the state of that moment. Null means an
// unknown name, which `on_property` turns into a D-Bus error.
GVariant* SniTray::property(const std::string& name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(options_.id.c_str());
    if (name == "Title") return g_variant_new_string(backend_.config().product_name.c_str());
    if (name == "Status") return g_variant_new_string(visible_ ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return pixmap_variant(options_.icon);
    if (name == "ToolTip") {
        // The four fields are icon name, icon pixmaps, title and text. The tooltip goes in as the
        // title, and the icon list is empty but still needs its type spelled out.
        return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                             options_.tooltip.c_str(), "");
    }
    // Tells the host that the item is more than a menu, so that a left click comes as Activate.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menu_path_.c_str());
    // A host draws a themed icon at the size its panel needs; the pixmap
    // stays for a program that is not installed.
    if (name == "IconName") return g_variant_new_string(icon_name_.c_str());
    // Declared in the XML, so they need an answer: empty strings here, where the null below would
    // become an error.
    if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
        return g_variant_new_string("");
    return nullptr;
}

GVariant* SniTray::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError** err, gpointer self) {
    GVariant* value = static_cast<SniTray*>(self)->property(name);
    // GDBus requires an error to be set whenever the getter returns null.
    if (!value) g_set_error(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
}

// Every call has to be answered once, whatever its name, or the caller waits until its timeout.
// None of the methods returns a value, so one empty reply serves them all. The click position the
// host sends is not used.
void SniTray::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string name = method;
    // Activate is the primary (left) click; SecondaryActivate the middle
    // click; ContextMenu the right click, whose menu the host opens itself.
    if (name == "Activate") tray->icon_event(TrayIconEvent::Button::left);
    if (name == "SecondaryActivate") tray->icon_event(TrayIconEvent::Button::middle);
    if (name == "ContextMenu") tray->icon_event(TrayIconEvent::Button::right);
    // Scroll has no tray icon event; it is accepted and ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void SniTray::icon_event(TrayIconEvent::Button button) {
    // Without a handler nothing is queued. Otherwise the closure holds copies of the handler and
    // the event, and does not need this tray to be alive when it runs.
    if (!options_.on_icon) return;
    TrayIconEvent event;
    event.kind = TrayIconEvent::Kind::click;
    event.button = button;
    event.state = TrayIconEvent::ButtonState::up;
    // After the bus reply, like a click handled once the button is released.
    backend_.dispatch([handler = options_.on_icon, event] { handler(event); });
}

void SniTray::on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    // Belongs to the signal connection and is freed with the menu entry, so the idle call below
    // gets a copy of its own.
    auto* activation = static_cast<ItemActivation*>(data);
    // A disabled item or a separator never reaches the handler, whatever the host sends.
    if (!activation->item.enabled || activation->item.kind == MenuItem::Kind::separator) return;
    if (!activation->handler) return;
    // The handler may rebuild the menu, which frees this item: run it afterwards.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            // Owned by the idle source, whose destroy function deletes it after the run, or
            // without one if the source is removed earlier.
            auto* a = static_cast<ItemActivation*>(p);
            a->handler(a->item.id);
            return G_SOURCE_REMOVE;
        },
        new ItemActivation(*activation), [](gpointer p) { delete static_cast<ItemActivation*>(p); });
}

// Builds a flat menu, one entry for each item in the given order, and hands the caller the
// reference to the root. It does not touch the server, so `set_menu` can prepare the new tree
// while the old one is still shown.
DbusmenuMenuitem* SniTray::build_root(const Menu& menu) const {
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
    for (const MenuItem& item : menu) {
        DbusmenuMenuitem* child = dbusmenu_menuitem_new();
        if (item.kind == MenuItem::Kind::separator) {
            dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE,
                                           DBUSMENU_CLIENT_TYPES_SEPARATOR);
        } else {
            dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, item.label.c_str());
            dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
            // The tick is what `item.checked` says at this moment. A click only passes on the
            // item's id and does not flip it, so a changed tick shows after the next `set_menu`.
            if (item.kind == MenuItem::Kind::check) {
                dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                               DBUSMENU_MENUITEM_TOGGLE_CHECK);
                dbusmenu_menuitem_property_set_int(child, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                                   item.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                                : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
            }
            // Deleted by the closure's notify function when the entry goes. A separator gets no
            // activation at all.
            auto* activation = new ItemActivation{options_.on_menu, item};
            g_signal_connect_data(
                child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), activation,
                [](gpointer p, GClosure*) { delete static_cast<ItemActivation*>(p); }, GConnectFlags(0));
        }
        dbusmenu_menuitem_child_append(root, child);
        // The root holds its own reference from the append, so dropping this one makes the entry
        // live as long as its root.
        g_object_unref(child);
    }
    return root;
}

Result<void> SniTray::set_menu(const Menu& menu) {
    // Kept even without a server, in which case the call still counts as a success.
    options_.menu = menu;
    if (!server_) return success();
    DbusmenuMenuitem* root = build_root(menu);
    // The server announces the new layout to the host.
    dbusmenu_server_set_root(server_, root);
    // Released only after the server has switched to the new tree. With the last reference to the
    // old root go its entries and their activations.
    if (root_) g_object_unref(root_);
    root_ = root;
    return success();
}

void SniTray::emit(const char* signal, GVariant* args) {
    if (!connection_ || !registration_) {
        // `args` arrives with a floating reference that sending would take over. When nothing is
        // sent, it is sunk and released here, or it would leak.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    g_dbus_connection_emit_signal(connection_, nullptr, item_path_.c_str(), item_interface, signal, args,
                                  nullptr);
}

Result<void> SniTray::set_visible(bool visible) {
    if (visible_ == visible) return success();
    // Set before the signal, so that a host which reads Status in answer to it gets the new value.
    // Asking for the current state again sends nothing.
    visible_ = visible;
    // A passive item is one the host keeps out of sight.
    emit("NewStatus", g_variant_new("(s)", visible ? "Active" : "Passive"));
    return success();
}

}  // namespace

// Succeeds even when there is no session bus or the export fails: the caller gets a tray that
// takes calls but is not shown, and `hosted` stays false. Failures are told in the log alone.
Result<std::shared_ptr<TrayImpl>> make_tray(GtkBackend& backend, const TrayOptions& options) {
    auto tray = std::make_shared<SniTray>(backend, options);
    tray->start();
    return std::shared_ptr<TrayImpl>(tray);
}

}  // namespace shell::gtk
