#pragma once
// Start at login, following "startMinimised".

#include "shell/app.hpp"

namespace tray_base {

// Switches start at login on or off to match "startMinimised".
void sync_start_at_login(const shell::App& app);
// At start: with "startMinimised" on, writes the login entry again so that
// it starts this copy of the program. Errors are one "[tray] " line.
void repair_start_at_login(const shell::App& app);

}  // namespace tray_base
