#pragma once
// The end of the start: the main window's first page has loaded (or failed
// to). The first automatic update check waits for it, so that its worker
// never competes with the web view's own processes for the processor.

#include <chrono>

#include "shell/app.hpp"

namespace tray_base::updater {

// Marks the start as over; later calls change nothing. Any thread.
void start_up_done(const shell::App& app);
// Returns once the start is over, or after `bound` at the latest.
void wait_for_start_up(const shell::App& app, std::chrono::milliseconds bound);

}  // namespace tray_base::updater
