#pragma once
// Setting up the tray base in the shell application's setup step.

#include "shell/app.hpp"
#include "tray_base/config.hpp"

namespace tray_base {

// Loads or creates the settings and registers TrayBaseState and QuittingFlag.
shell::Result<void> init_tray_base(const shell::App& app, TrayBaseConfig config);

}  // namespace tray_base
