#include "tray_base/menu_events.hpp"

#include <string_view>

#include "tray_base/main_window.hpp"
#include "tray_base/menu.hpp"
#include "tray_base/quit.hpp"
#include "tray_base/start_at_login.hpp"
#include "tray_base/state.hpp"
#include "tray_base/updater/flow.hpp"

namespace tray_base {

namespace {

constexpr std::string_view extra_prefix = "extra:";

// A settings file that could not be read at start holds the user's
// settings: once it can be read, they are the ones the toggle changes.
void read_unread_file(TrayBaseState& state, PersistedSettings& live) {
    if (!state.settings_file_unread) return;
    auto again =
        load_start_settings(state.settings_path, state.default_settings, std::chrono::milliseconds(0));
    if (!again || again->unread) return;
    live = std::move(again->settings);
    state.settings_file_unread = false;
}

// Inverts one flag and writes the file while the settings lock is held; a
// failed write leaves the new value in memory and on screen, as does a file
// that still cannot be read, which is not written over.
bool toggle_setting(TrayBaseState& state, bool PersistedSettings::*field) {
    return state.settings->with([&](PersistedSettings& s) {
        read_unread_file(state, s);
        s.*field = !(s.*field);
        if (!state.settings_file_unread) (void)save_settings(state.settings_path, s);
        return s.*field;
    });
}

// Emitted with no lock held, so that a listener may read the settings.
void announce_settings(const shell::App& app, TrayBaseState& state) {
    const nlohmann::json payload =
        state.settings->with([](PersistedSettings& s) { return settings_payload(s); });
    (void)app.emit("settings:changed", payload);
}

void toggle_always_on_top(const shell::App& app) {
    auto state = app.state<TrayBaseState>();
    if (!state) return;
    const bool on_top = toggle_setting(*state, &PersistedSettings::always_on_top);
    set_window_always_on_top(app, on_top);
    announce_settings(app, *state);
    (void)rebuild_tray_menu(app);
}

void toggle_start_minimised(const shell::App& app) {
    auto state = app.state<TrayBaseState>();
    if (!state) return;
    const bool start_minimised = toggle_setting(*state, &PersistedSettings::start_minimised);
    sync_start_at_login(app);
    if (!start_minimised) show_main_window(app);
    announce_settings(app, *state);
    (void)rebuild_tray_menu(app);
}

void check_for_updates(const shell::App& app) {
    updater::start_manual_update_check(app);
    (void)app.emit("tray:check-updates", nullptr);
}

// An item whose own id begins with "extra:" is reported without it too.
void extra_action(const shell::App& app, std::string_view id) {
    while (id.starts_with(extra_prefix)) id.remove_prefix(extra_prefix.size());
    (void)app.emit("tray:action", std::string(id));
}

}  // namespace

void handle_menu_event(const shell::App& app, const std::string& item_id) {
    if (item_id == "show") {
        show_main_window(app);
    } else if (item_id == "hide") {
        hide_main_window(app);
    } else if (item_id == "quit") {
        request_quit(app);
    } else if (item_id == "always-on-top") {
        toggle_always_on_top(app);
    } else if (item_id == "start-minimised") {
        toggle_start_minimised(app);
    } else if (item_id == "check-updates") {
        check_for_updates(app);
    } else if (item_id.starts_with(extra_prefix)) {
        extra_action(app, item_id);
    }
}

}  // namespace tray_base
