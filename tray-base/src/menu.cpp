/*
 * Builds the tray menu afresh from the live settings, the extra items and the app's name and
 * version, then hands it to the tray icon. No existing menu is edited; after a toggle has changed
 * a setting, rebuild_tray_menu replaces the whole menu so that the check marks follow. The item
 * ids are what handle_menu_event matches on, so a renamed id must change there too.
 */
#include "tray_base/menu.hpp"

#include "required_state.hpp"
#include "tray_base/state.hpp"
#include "tray_base/tray_icon.hpp"

namespace tray_base {

namespace {

constexpr const char* extra_prefix = "extra:";

// One lock for both flags, so that they come from the same moment.
std::pair<bool, bool> checked_states(TrayBaseState& state) {
    return state.settings->with(
        [](PersistedSettings& s) { return std::pair(s.always_on_top, s.start_minimised); });
}

void add_extra_items(shell::Menu& menu, TrayBaseState& state) {
    const auto items = state.extra_items->copy();
    // Without items the separator is left out too, or two would stand next to each other.
    if (items.empty()) return;
    menu.push_back(shell::MenuItem::separator());
    // An item with the id "quit" becomes "extra:quit" and so cannot set off the built-in Quit; the
    // prefix is stripped again before the action is emitted.
    for (const auto& item : items)
        menu.push_back(shell::MenuItem::normal(extra_prefix + item.id, item.label));
}

}  // namespace

shell::Result<shell::Menu> build_tray_menu(const shell::App& app) {
    // Stops the process when called before init_tray_base.
    auto state = required_state<TrayBaseState>(app, "TrayBaseState");
    const auto [on_top, start_minimised] = checked_states(*state);
    const std::string version = "Version " + app.config().version;

    shell::Menu menu;
    menu.push_back(shell::MenuItem::normal("show", "Show " + state->app_name));
    if (state->include_hide_item) menu.push_back(shell::MenuItem::normal("hide", "Hide " + state->app_name));
    menu.push_back(shell::MenuItem::separator());
    if (state->include_always_on_top_item) {
        menu.push_back(shell::MenuItem::check("always-on-top", "Always on Top", on_top));
    }
    menu.push_back(shell::MenuItem::check("start-minimised", "Start Minimised", start_minimised));
    add_extra_items(menu, *state);
    menu.push_back(shell::MenuItem::separator());
    menu.push_back(shell::MenuItem::normal("check-updates", "Check for Updates"));
    menu.push_back(shell::MenuItem::normal("version", version, /*enabled=*/false));
    menu.push_back(shell::MenuItem::normal("quit", "Quit"));
    return menu;
}

shell::Result<void> rebuild_tray_menu(const shell::App& app) {
    auto tray = app.get_tray(main_tray_id);
    // No tray icon yet means nothing to update, which counts as success.
    if (!tray) return shell::success();
    auto menu = build_tray_menu(app);
    if (!menu) return menu.err();
    return tray->set_menu(*menu);
}

}  // namespace tray_base
