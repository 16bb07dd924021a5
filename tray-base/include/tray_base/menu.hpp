#pragma once
// The tray icon's menu.

#include "shell/app.hpp"

namespace tray_base {

// The menu for the current configuration and settings.
shell::Result<shell::Menu> build_tray_menu(const shell::App& app);
// Builds the menu again and installs it on "main-tray", when that exists.
shell::Result<void> rebuild_tray_menu(const shell::App& app);

}  // namespace tray_base
