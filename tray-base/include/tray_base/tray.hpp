#pragma once
// The tray icon "main-tray" and its menu. Handlers run on the main thread.

#include <optional>
#include <string>

#include "shell/app.hpp"

namespace tray_base {

inline constexpr const char* main_tray_id = "main-tray";

// Creates the tray icon (tooltip: `tooltip`, else the app name). Only after
// init_tray_base.
shell::Result<void> create_tray(const shell::App& app, std::optional<std::string> tooltip);

// The menu for the current configuration and settings.
shell::Result<shell::Menu> build_tray_menu(const shell::App& app);
// Builds the menu again and installs it on "main-tray", when that exists.
shell::Result<void> rebuild_tray_menu(const shell::App& app);

void handle_menu_event(const shell::App& app, const std::string& item_id);
void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);

}  // namespace tray_base
