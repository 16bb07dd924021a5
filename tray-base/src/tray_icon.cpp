#include "tray_base/tray_icon.hpp"

#include "required_state.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/menu.hpp"
#include "tray_base/menu_events.hpp"
#include "tray_base/state.hpp"

namespace tray_base {

shell::Result<void> create_tray(const shell::App& app, std::optional<std::string> tooltip) {
    auto state = required_state<TrayBaseState>(app, "TrayBaseState");
    auto menu = build_tray_menu(app);
    if (!menu) return menu.err();
    const shell::Icon& icon = app.config().default_icon;
    if (icon.rgba.empty()) return shell::error("asset not found: default window icon");

    shell::TrayOptions options;
    options.id = main_tray_id;
    options.icon = icon;
    options.menu = std::move(*menu);
    options.tooltip = tooltip ? std::move(*tooltip) : state->app_name;
    options.menu_on_left_click = false;
    options.on_menu = [app](const std::string& id) { handle_menu_event(app, id); };
    options.on_icon = [app](const shell::TrayIconEvent& event) { handle_tray_icon_event(app, event); };
    if (auto tray = app.create_tray(std::move(options)); !tray) return tray.err();

    return shell::success();
}

void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event) {
    using Event = shell::TrayIconEvent;
    if (event.button != Event::Button::left) return;
    // Press and release arrive separately; reacting to the release alone handles each click once.
    const bool released_click = event.kind == Event::Kind::click && event.state == Event::ButtonState::up;
    // A click shows the window, never hides it.
    if (released_click || event.kind == Event::Kind::double_click) show_main_window(app);
}

}  // namespace tray_base
