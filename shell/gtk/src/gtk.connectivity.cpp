// The moments a page that could not load is worth trying again: GIO's
// network monitor says a network is up (again, or another one), or logind
// says the computer woke from sleep. Both arrive on the main thread: the
// watch starts there, on the default main context.

#include <gio/gio.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "gtk.backend.hpp"

namespace shell::gtk {

namespace {

constexpr const char* login_manager = "org.freedesktop.login1";

}  // namespace

class ConnectivityWatch : public std::enable_shared_from_this<ConnectivityWatch> {
public:
    explicit ConnectivityWatch(std::function<void(const std::string&)> regained)
        : regained_(std::move(regained)) {}
    ~ConnectivityWatch() {
        if (monitor_) g_signal_handlers_disconnect_by_data(monitor_, this);
        if (bus_) {
            g_dbus_connection_signal_unsubscribe(bus_, subscription_);
            g_object_unref(bus_);
        }
    }

    void start() {
        monitor_ = g_network_monitor_get_default();
        if (monitor_) {
            available_ = g_network_monitor_get_network_available(monitor_);
            g_signal_connect(monitor_, "network-changed", G_CALLBACK(network_changed), this);
        }
        // The answer may come after the watch is gone.
        g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, system_bus_ready, new std::weak_ptr(weak_from_this()));
    }

private:
    static void network_changed(GNetworkMonitor*, gboolean available, gpointer self) {
        auto* watch = static_cast<ConnectivityWatch*>(self);
        const bool was_available = std::exchange(watch->available_, available);
        if (available) watch->regained_(was_available ? "the network changed" : "the network is back");
    }

    static void system_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<ConnectivityWatch>> weak(
            static_cast<std::weak_ptr<ConnectivityWatch>*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
            std::fprintf(stderr, "[shell] resume from sleep is not watched: %s\n",
                         error ? error->message : "no system bus");
            g_clear_error(&error);
            return;
        }
        auto watch = weak->lock();
        if (!watch) return g_object_unref(bus);
        watch->bus_ = bus;
        watch->subscription_ =
            g_dbus_connection_signal_subscribe(bus, login_manager, "org.freedesktop.login1.Manager",
                                               "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, sleep_changed, watch.get(), nullptr);
    }

    // PrepareForSleep(true) comes before the sleep, (false) after it.
    static void sleep_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                              GVariant* parameters, gpointer self) {
        gboolean going_to_sleep = TRUE;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            g_variant_get(parameters, "(b)", &going_to_sleep);
        if (!going_to_sleep) static_cast<ConnectivityWatch*>(self)->regained_("resumed from sleep");
    }

    std::function<void(const std::string&)> regained_;
    GNetworkMonitor* monitor_ = nullptr;  // GIO's, never freed
    bool available_ = true;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
};

void GtkBackend::watch_connectivity(std::function<void(const std::string&)> regained) {
    if (connectivity_) return;
    connectivity_ = std::make_shared<ConnectivityWatch>(std::move(regained));
    connectivity_->start();
}

}  // namespace shell::gtk
