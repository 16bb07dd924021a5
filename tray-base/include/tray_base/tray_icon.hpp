#pragma once
// The tray icon "main-tray". Handlers run on the main thread.

#include <optional>
#include <string>

#include "shell/app.hpp"

namespace tray_base {

inline constexpr const char* main_tray_id = "main-tray";

// Creates the tray icon (tooltip: `tooltip`, else the app name). Only after
// init_tray_base.
shell::Result<void> create_tray(const shell::App& app, std::optional<std::string> tooltip);

void handle_tray_icon_event(const shell::App& app, const shell::TrayIconEvent& event);

}  // namespace tray_base
