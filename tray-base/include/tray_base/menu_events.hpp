#pragma once
// The tray menu's items, when chosen. Main thread.

#include <string>

#include "shell/app.hpp"

namespace tray_base {

void handle_menu_event(const shell::App& app, const std::string& item_id);

}  // namespace tray_base
