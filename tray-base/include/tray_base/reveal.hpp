#pragma once
// The reveal at start: the window settings applied and the main window shown.

#include "shell/app.hpp"

namespace tray_base {

// Applies always on top and opacity to the main window and reveals it
// unless the start is to stay minimised.
void apply_window_settings(const shell::App& app);
// Shows the main window once at start, with retries at about 150, 550 and
// 1750 ms, unless the start is to stay minimised.
void reveal_at_startup(const shell::App& app);
// True when any process argument is exactly "--start-minimised".
bool launched_minimised(const shell::App& app);

// Installed by configure_builder; main thread.
void handle_page_load(const shell::App& app, const shell::Window& webview, const shell::PageLoadEvent& event);

}  // namespace tray_base
