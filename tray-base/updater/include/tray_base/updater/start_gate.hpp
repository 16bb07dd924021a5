#pragma once
// What the thread "updater" waits for between its checks: the end of the
// start (the main window's first page has loaded, or failed to), so that
// its worker never competes with the web view's own processes for the
// processor, and a check the user asks for, which wakes it at once.

#include <chrono>

#include "shell/app.hpp"

namespace tray_base::updater {

// Marks the start as over; later calls change nothing. Any thread.
void start_up_done(const shell::App& app);

// Asks the thread "updater" for an interactive check. Asks made while a
// check runs are served by one more check once it is over. Any thread.
void ask_for_check(const shell::App& app);

enum class Until { start_over, asked };
// Waits at most `bound` for an ask, and with Until::start_over also for the
// end of the start; true when the user asked (the ask is taken).
bool wait_for_check(const shell::App& app, std::chrono::milliseconds bound, Until until);

}  // namespace tray_base::updater
