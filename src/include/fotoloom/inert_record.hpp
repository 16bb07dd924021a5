#pragma once
// The parts of the configuration record that nothing at run time uses,
// inert by design and kept here, together, because the record defines
// them: a reader looking for what runs can pass this file by.
//
// - The declared window "main" is never created from the record
//   (`create_at_start` is false): main_window.cpp creates the main window
//   with the service's address, and the declared page is never shown.
// - The permission set grants commands to local content of "main", but the
//   main window shows only the service's remote pages and no backend
//   invokes a command, so `shell::command_allowed` is never asked.
//
// The tray base's four events ("tray:action", "tray:check-updates",
// "settings:changed", "updater:status") and its managed state are not here:
// they run, though the service's pages listen to none of the events and
// only "tray:action" has a listener in this program (app.cpp).

#include <string>
#include <vector>

#include "shell/config.hpp"

namespace fotoloom {

shell::DeclaredWindow declared_window();
// The page the declared window would show, as an embedded asset.
shell::Asset declared_page();
// The one permission set: the commands granted to local content of "main".
shell::Security security();
std::vector<std::string> main_window_commands();

}  // namespace fotoloom
