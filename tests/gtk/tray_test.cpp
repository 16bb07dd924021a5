// The tray icon as a tray host sees it on a private session bus: the
// StatusNotifierItem, its dbusmenu menu and the watcher registration.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gtk.backend.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

// The policy lets a connection own names and send to others freely, so a test can claim
// org.kde.StatusNotifierWatcher itself. No service directory is listed, so the daemon has nothing
// to activate and a real watcher cannot step in. The daemon picks its own socket name under /tmp,
// which is why PrivateBus has to read the address back.
constexpr const char* bus_config = R"(<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>)";

// The part of the watcher interface that TrayHost answers: one method, one property and the two
// signals set_host emits. The handlers in become_watcher do not look at member names, so a second
// method or property here would need them to tell the members apart.
constexpr const char* watcher_xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <signal name="StatusNotifierHostRegistered"/>
  <signal name="StatusNotifierHostUnregistered"/>
</interface></node>)";

// Runs the default main context, where the tray lives, until `done` holds.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock: one that holds already returns true without
    // running the context, and one fulfilled by the last iteration counts even if the limit has
    // just passed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // FALSE makes the iteration return at once when nothing is pending, so the deadline is
        // still looked at on a silent bus. The one-millisecond sleep keeps the loop from spinning.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

void pump_for(std::chrono::milliseconds span) {
    // The condition never holds, so the loop runs for the whole span and its false result means
    // nothing. Tests use this to give something that must not happen the time to happen.
    pump_until([] { return false; }, span);
}

// GtkBackend::init needs a Host, but these tests observe the tray through the callbacks in
// TrayOptions, so window and session events are dropped.
class NoHost final : public Host {
public:
    void window_event(WindowImpl&, WindowEvent&) override {}
    void page_load(WindowImpl&, const PageLoadEvent&) override {}
    void window_closed(WindowImpl&) override {}
    void session_ending() override {}
};

// A dbus-daemon of this test process that starts no service of its own.
class PrivateBus {
public:
    PrivateBus() {
        // The process id keeps test processes that run side by side out of each other's folder.
        dir_ = std::filesystem::temp_directory_path() / ("tray-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // The temporary stream is destroyed at the end of this statement, which writes the file
        // out and closes it before the daemon is started on it.
        std::ofstream(dir_ / "bus.conf") << bus_config;
        const std::string config = (dir_ / "bus.conf").string();
        // With --nofork the daemon stays the process that was spawned, and --print-address=1 makes
        // it write its address to standard output, the pipe read below.
        const char* argv[] = {"dbus-daemon", "--config-file",     config.c_str(),
                              "--nofork",    "--print-address=1", nullptr};
        gint out = -1;
        GError* err = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH,
                                      nullptr, nullptr, &pid_, nullptr, &out, nullptr, &err)) {
            ADD_FAILURE() << "dbus-daemon: " << err->message;
            g_error_free(err);
            return;
        }
        // Reading stops at the newline, not at end of file: the daemon keeps running with its
        // output open, so waiting for the end would block. The blocking read also serves as the
        // wait for the daemon to come up.
        std::string line;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') line += c;
        ::close(out);
        address_ = line;
        // SetUpTestSuite builds this object before a fixture initialises the backend, so GLib
        // finds the private address when it first looks for the session bus. The data folder
        // likewise moves into the folder the destructor removes.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
        g_setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), TRUE);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        // The overload with an error code keeps remove_all from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    std::string address_;
    GPid pid_ = 0;
};

// The tray host's side: its own connection, the watcher, and calls that
// keep the main context running while they wait.
class TrayHost {
public:
    explicit TrayHost(const std::string& address) {
        // The bus flag makes GDBus introduce itself to the daemon and get a unique name. This
        // connection is separate from the process's shared session connection, so host and tray
        // meet as two peers. The synchronous set-up works because the daemon is another process.
        auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        connection_ =
            g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
    }
    ~TrayHost() {
        // The exported object carries `this` as its user data, so it is withdrawn before the host
        // goes away.
        if (watcher_) g_dbus_connection_unregister_object(connection_, watcher_);
        if (connection_) {
            // Gives up the watcher's name before the next test.
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    void become_watcher() {
        // Parsed once and kept for the whole process, since every registration refers to the
        // interface description inside it.
        static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
                const gchar* service = nullptr;
                // "&s" borrows the string from the parameters. emplace_back copies it, together
                // with the sender, so both outlive the call.
                g_variant_get(params, "(&s)", &service);
                static_cast<TrayHost*>(self)->registered_.emplace_back(sender, service);
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
               gpointer self) -> GVariant* {
                // IsStatusNotifierHostRegistered is the interface's one property, so the name is
                // not examined. host_ starts out true: a watcher reports a host unless
                // set_host(false) came first.
                return g_variant_new_boolean(static_cast<TrayHost*>(self)->host_);
            },
            nullptr,
            {}};
        watcher_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                     node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The object is exported before the name is requested. A tray that reacts to the name's
        // appearance can therefore register at once and find the object there.
        GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u));
        if (reply) g_variant_unref(reply);
    }

    // Where the item lives, once it has registered with the watcher.
    bool find_item() {
        if (!pump_until([&] { return !registered_.empty(); })) return false;
        // Takes the latest registration, in case the item has registered more than once.
        auto [sender, service] = registered_.back();
        // An item may register by bus name or by object path. With sender ":1.5", the service
        // ":1.5" gives name ":1.5" and path "/StatusNotifierItem", while "/some/item" gives name
        // ":1.5" and path "/some/item".
        name_ = service.starts_with('/') ? sender : service;
        path_ = service.starts_with('/') ? service : "/StatusNotifierItem";
        return true;
    }

    // The call is asynchronous because the tray answers from this same thread's main context; a
    // blocking call would wait for a reply that nobody could produce. Returns a reply the caller
    // must unref, or null when the call failed.
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args) {
        struct Reply {
            GVariant* value = nullptr;
            bool done = false;
        } reply;
        g_dbus_connection_call(
            connection_, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* r = static_cast<Reply*>(data);
                r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                r->done = true;
            },
            &reply);
        pump_until([&] { return reply.done; });
        return reply.value;
    }

    // Properties.Get wraps the value in a variant; this returns the inner value with a reference
    // that the caller owns, or null when the call failed.
    GVariant* item_property(const char* name) {
        GVariant* reply = call(name_.c_str(), path_.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        return value;
    }

    std::string string_property(const char* name) {
        GVariant* v = item_property(name);
        // The placeholder turns a failed read into a readable mismatch in the calling test. On
        // success the text is copied, since it belongs to the variant released next.
        if (!v) return "<none>";
        std::string out = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
        return out;
    }

    // Waits for the reply but ignores an error in it, so a test has to judge a method by the
    // events it causes.
    void item_method(const char* method, GVariant* args) {
        GVariant* r = call(name_.c_str(), path_.c_str(), "org.kde.StatusNotifierItem", method, args);
        if (r) g_variant_unref(r);
    }

    // The defaults stand for properties the menu leaves out, as dbusmenu allows for default
    // values. With toggle_state at -1, a 0 can only have come from the item itself.
    struct Entry {
        int id;
        std::string type, label, toggle_type;
        bool enabled = true;
        int toggle_state = -1;
    };

    std::vector<Entry> menu() {
        std::string path = string_property("Menu");
        // Asks for the layout below the root item 0, to unlimited depth (-1), with an empty name
        // list, which means all properties. The reply holds a revision and then the root, itself
        // an id, its properties and its children; hence child 1 below and child 2 of that.
        GVariant* reply = call(name_.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        std::vector<Entry> out;
        if (!reply) return out;
        GVariant* layout = g_variant_get_child_value(reply, 1);
        GVariant* children = g_variant_get_child_value(layout, 2);
        // Each child arrives boxed in a variant of its own. Only the top level is collected: the
        // nested children are skipped by the null in the g_variant_get call.
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            Entry e;
            GVariant* props = nullptr;
            g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
            GVariantDict dict;
            g_variant_dict_init(&dict, props);
            const gchar* s = nullptr;
            // "&s" lends a pointer into the dictionary, so the text is copied into the entry
            // before the dictionary is cleared.
            e.type = g_variant_dict_lookup(&dict, "type", "&s", &s) ? s : "standard";
            e.label = g_variant_dict_lookup(&dict, "label", "&s", &s) ? s : "";
            e.toggle_type = g_variant_dict_lookup(&dict, "toggle-type", "&s", &s) ? s : "";
            // The lookup writes a gboolean, which is an int, so it must not be pointed at the bool
            // in Entry.
            gboolean enabled = TRUE;
            if (g_variant_dict_lookup(&dict, "enabled", "b", &enabled)) e.enabled = enabled;
            // A missing key leaves toggle_state as it was, at -1.
            g_variant_dict_lookup(&dict, "toggle-state", "i", &e.toggle_state);
            g_variant_dict_clear(&dict);
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
            out.push_back(e);
        }
        g_variant_unref(children);
        g_variant_unref(layout);
        g_variant_unref(reply);
        return out;
    }

    // Sends the dbusmenu event a panel sends for a chosen entry. The id has to come from menu(),
    // since the ids are the tray's own and not positions in the list.
    void click(int id) {
        std::string path = string_property("Menu");
        GVariant* r = call(name_.c_str(), path.c_str(), "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
        if (r) g_variant_unref(r);
    }

    // A host (a panel that shows the icons) registering with the watcher, or leaving it.
    void set_host(bool host) {
        // Set before the signal goes out, so a tray that answers the signal by reading the
        // property gets the new value.
        host_ = host;
        g_dbus_connection_emit_signal(
            connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr, nullptr);
        // Emitting only queues the signal; the flush puts it on the wire.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }
    // Closing the connection makes the daemon release the watcher's name without an unregistration
    // signal, as when a panel crashes.
    void leave() { g_dbus_connection_close_sync(connection_, nullptr, nullptr); }

    GDBusConnection* connection() { return connection_; }
    const std::vector<std::pair<std::string, std::string>>& registered() const { return registered_; }

private:
    GDBusConnection* connection_ = nullptr;
    guint watcher_ = 0;
    bool host_ = true;
    std::vector<std::pair<std::string, std::string>> registered_;
    std::string name_, path_;
};

Icon test_icon() {
    Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
    // Four different values, so that swapped channels show up in the pixmap test; the other pixels
    // stay zero.
    icon.rgba[0] = 10;  // first pixel R, G, B, A
    icon.rgba[1] = 20;
    icon.rgba[2] = 30;
    icon.rgba[3] = 255;
    return icon;
}

// Tests address these entries by position: 2 is the check item, 3 the disabled one, 4 the last.
const Menu sample_menu = {
    MenuItem::normal("show", "Show Fotoloom"),
    MenuItem::separator(),
    MenuItem::check("start-minimised", "Start Minimised", true),
    MenuItem::normal("version", "Version 1.0.2", false),
    MenuItem::normal("quit", "Quit"),
};

class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PrivateBus(); }
    static void TearDownTestSuite() { delete bus_; }

    void SetUp() override {
        Config config;
        config.product_name = "Fotoloom";
        config.identifier = "io.github.fotoloomstudio-desktop.fotoloom";
        ASSERT_TRUE(backend_.init(config, no_host_).ok());
        host_ = std::make_unique<TrayHost>(bus_->address());
    }

    std::shared_ptr<TrayImpl> make(Menu menu = sample_menu) {
        TrayOptions options;
        options.id = "main-tray";
        options.icon = test_icon();
        options.menu = std::move(menu);
        options.tooltip = "Fotoloom";
        options.on_menu = [this](const std::string& id) { chosen_.push_back(id); };
        options.on_icon = [this](const TrayIconEvent& e) { icon_events_.push_back(e); };
        auto tray = backend_.create_tray(options);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value;
        // a failure yields null instead.
        EXPECT_TRUE(tray.ok());
        return tray.ok() ? *tray : nullptr;
    }

    static PrivateBus* bus_;
    // Declared before backend_, so it is destroyed after the backend that was initialised with it.
    NoHost no_host_;
    GtkBackend backend_;
    std::unique_ptr<TrayHost> host_;
    std::vector<std::string> chosen_;
    std::vector<TrayIconEvent> icon_events_;
};

PrivateBus* TrayTest::bus_ = nullptr;

TEST_F(TrayTest, MenuIsExportedWithItsKindsAndStates) {
    host_->become_watcher();
    auto tray = make();
    ASSERT_TRUE(host_->find_item());
    auto menu = host_->menu();
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].label, "Show Fotoloom");
    EXPECT_EQ(menu[1].type, "separator");
    EXPECT_EQ(menu[2].label, "Start Minimised");
    EXPECT_EQ(menu[2].toggle_type, "checkmark");
    EXPECT_EQ(menu[2].toggle_state, 1);
    EXPECT_FALSE(menu[3].enabled);
    EXPECT_TRUE(menu[4].enabled);
}

TEST_F(TrayTest, ClicksReachTheHandlerExceptOnDisabledItemsAndSeparators) {
    host_->become_watcher();
    auto tray = make();
    ASSERT_TRUE(host_->find_item());
    for (auto& entry : host_->menu()) host_->click(entry.id);
    // Three of the five entries may report a click. The extra 200 ms let a wrong click on the
    // separator or the disabled entry arrive, which would then break the comparison.
    ASSERT_TRUE(pump_until([&] { return chosen_.size() >= 3; }));
    pump_for(200ms);
    EXPECT_EQ(chosen_, (std::vector<std::string>{"show", "start-minimised", "quit"}));
}

TEST_F(TrayTest, SetMenuReplacesTheWholeMenu) {
    host_->become_watcher();
    auto tray = make();
    ASSERT_TRUE(host_->find_item());
    Menu next = sample_menu;
    next[2].checked = false;
    next.push_back(MenuItem::normal("extra:refresh", "Refresh"));
    ASSERT_TRUE(tray->set_menu(next).ok());
    auto menu = host_->menu();
    ASSERT_EQ(menu.size(), 6u);
    // 0 and not the -1 of a missing property: the item says that it is unchecked.
    EXPECT_EQ(menu[2].toggle_state, 0);
    host_->click(menu[5].id);
    ASSERT_TRUE(pump_until([&] { return !chosen_.empty(); }));
    EXPECT_EQ(chosen_, (std::vector<std::string>{"extra:refresh"}));
}

TEST_F(TrayTest, ItemMethodsBecomeIconClicks) {
    host_->become_watcher();
    auto tray = make();
    ASSERT_TRUE(host_->find_item());
    host_->item_method("Activate", g_variant_new("(ii)", 0, 0));
    host_->item_method("SecondaryActivate", g_variant_new("(ii)", 0, 0));
    host_->item_method("ContextMenu", g_variant_new("(ii)", 0, 0));
    // Scroll comes last and must add no event: four calls, three clicks, with the pause below
    // giving a fourth event time to show.
    host_->item_method("Scroll", g_variant_new("(is)", 1, "vertical"));
    ASSERT_TRUE(pump_until([&] { return icon_events_.size() >= 3; }));
    pump_for(200ms);
    ASSERT_EQ(icon_events_.size(), 3u);
    const TrayIconEvent::Button expected[] = {TrayIconEvent::Button::left, TrayIconEvent::Button::middle,
                                              TrayIconEvent::Button::right};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(icon_events_[i].kind, TrayIconEvent::Kind::click);
        EXPECT_EQ(icon_events_[i].button, expected[i]);
        EXPECT_EQ(icon_events_[i].state, TrayIconEvent::ButtonState::up);
    }
}

TEST_F(TrayTest, PropertiesCarryTheIconTooltipAndVisibility) {
    host_->become_watcher();
    auto tray = make();
    ASSERT_TRUE(host_->find_item());
    EXPECT_EQ(host_->string_property("Id"), "main-tray");
    EXPECT_EQ(host_->string_property("Status"), "Active");

    GVariant* pixmaps = host_->item_property("IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    auto* data = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    // 32 x 32 pixels of four bytes make 4096. The first pixel went in as R, G, B, A = 10, 20, 30,
    // 255 and must come out as 255, 10, 20, 30.
    ASSERT_EQ(n, 32u * 32u * 4u);
    // ARGB in network byte order.
    EXPECT_EQ((std::vector<int>{data[0], data[1], data[2], data[3]}), (std::vector<int>{255, 10, 20, 30}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);

    GVariant* tooltip = host_->item_property("ToolTip");
    ASSERT_NE(tooltip, nullptr);
    const gchar* title = nullptr;
    // A ToolTip holds an icon name, icon pixmaps, a title and a text, so index 2 is the title.
    g_variant_get_child(tooltip, 2, "&s", &title);
    EXPECT_STREQ(title, "Fotoloom");
    g_variant_unref(tooltip);

    ASSERT_TRUE(tray->set_visible(false).ok());
    EXPECT_EQ(host_->string_property("Status"), "Passive");
    ASSERT_TRUE(tray->set_visible(true).ok());
    EXPECT_EQ(host_->string_property("Status"), "Active");
}

TEST_F(TrayTest, WithoutAWatcherTheTrayStillStartsAndRegistersWhenOneAppears) {
    auto tray = make();
    ASSERT_NE(tray, nullptr);
    // Long enough for a mistaken registration to show, before the watcher exists.
    pump_for(300ms);
    EXPECT_TRUE(host_->registered().empty());
    host_->become_watcher();
    EXPECT_TRUE(host_->find_item());
}

// A desktop without a panel that shows the icons, or one whose panel comes
// late or goes: the tray says whether anything shows it, as it changes.
TEST_F(TrayTest, HostedOnlyWhileAWatcherHasAHost) {
    auto tray = make();
    ASSERT_NE(tray, nullptr);
    pump_for(300ms);
    EXPECT_FALSE(tray->hosted()) << "no watcher";
    // Called before the watcher exists so that host_ is already false when the tray first reads
    // the property; the signal itself precedes the watcher.
    host_->set_host(false);
    host_->become_watcher();
    ASSERT_TRUE(host_->find_item());
    // A value that must stay false has no event to wait for, so the test allows time for a wrong
    // change.
    pump_for(300ms);
    EXPECT_FALSE(tray->hosted()) << "a watcher without a host";
    host_->set_host(true);
    EXPECT_TRUE(pump_until([&] { return tray->hosted(); })) << "a host registered";
    host_->set_host(false);
    EXPECT_TRUE(pump_until([&] { return !tray->hosted(); })) << "the host left";
    host_->set_host(true);
    ASSERT_TRUE(pump_until([&] { return tray->hosted(); }));
    host_->leave();
    EXPECT_TRUE(pump_until([&] { return !tray->hosted(); })) << "the watcher went";
}

// A name made of the process id is the same for two sandboxed apps; the
// connection's unique name is never given twice.
TEST_F(TrayTest, TheItemGoesByItsConnectionsUniqueName) {
    auto tray = make();
    ASSERT_NE(tray, nullptr);
    host_->become_watcher();
    ASSERT_TRUE(host_->find_item());
    const auto [sender, service] = host_->registered().back();
    EXPECT_EQ(service, sender);
    // rfind with position 0 tests for a prefix: unique bus names start with a colon, as in ":1.7".
    EXPECT_EQ(service.rfind(':', 0), 0u) << service;
    EXPECT_EQ(host_->string_property("Id"), "main-tray");
}

}  // namespace
}  // namespace shell::gtk
