#pragma once
// The second-instance hand-over.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tray_base {

// The single-instance callback: quits when the second launch asks for it
// (asks_to_quit), and shows the main window otherwise; its other arguments
// and its working folder are ignored.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tray_base
