#pragma once
// The second-instance hand-over.

#include <string>
#include <vector>

#include "shell/app.hpp"

namespace tray_base {

// The single-instance callback: shows the main window; the second launch's
// arguments and working folder are ignored.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace tray_base
