#pragma once
// The application's entry point and its setup step.

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "tray_base/tray_base.hpp"

namespace fotoloom {

// Registers the plugins and hooks on `builder` in their fixed order, builds
// the configuration record and the application, and runs the event loop.
// Returns the exit status; a failure before the loop runs writes one line to
// standard error and returns non-zero.
int run(shell::Builder builder, std::vector<std::string> args);

// The part of `run` that fills the builder: the tray base's plugins and
// page-load hook, the notification plugin, the setup step and the tray
// base's window-event listener, in that order.
shell::Builder& assemble(shell::Builder& builder);

// What the application hands to the tray base.
tray_base::TrayBaseConfig tray_base_config();

// The setup step, once on the main thread when the loop is ready: main
// window, tray base, tray, window settings, the cookie thread and its
// before-quit hook, "tray:action" listener. An error ends the start.
shell::Result<void> setup(const shell::App& app);

}  // namespace fotoloom
