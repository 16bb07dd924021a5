#pragma once
// Close-to-tray and the main window's other events.

#include "shell/app.hpp"

namespace tray_base {

// Installed by the application on the builder; main thread.
void handle_window_event(const shell::App& app, const shell::Window& window, shell::WindowEvent& event);

}  // namespace tray_base
