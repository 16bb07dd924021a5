#pragma once
// Keeps the service's cookies across restarts: restore once at start, save
// when they changed (after each change the web view reports, or every 5
// seconds when it cannot report them), and once more before quitting.

#include <functional>

#include "shell/app.hpp"

namespace fotoloom::cookies {

// Starts the restore thread, which releases the main window's held first
// load once its cookies are set (whatever the outcome) and then starts the
// poll thread. The error text is "failed to spawn thread" when it cannot be
// started.
shell::Result<void> start_restore_thread(const shell::App& app, shell::Window main_window);

// The before-quit hook: runs one save on the thread "cookie-persist" and
// returns when it has finished or failed. The main loop must keep running
// until then, since the save lists the cookies through it.
std::function<void()> before_quit_hook(const shell::App& app);

}  // namespace fotoloom::cookies
