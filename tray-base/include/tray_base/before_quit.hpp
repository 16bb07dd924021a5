#pragma once
// The before-quit hook: the application's last action before quitting.

#include <chrono>

#include "shell/app.hpp"
#include "tray_base/config.hpp"

namespace tray_base {

// Stores the hook, dropping any earlier one; does nothing before init_tray_base.
void set_before_quit_hook(const shell::App& app, BeforeQuitHook hook);
// How long a quit waits for the hook: a hook that saves bounds its save by it.
inline constexpr std::chrono::milliseconds before_quit_wait{5000};

// Runs the hook on the thread "before-quit" and waits for it at most
// `before_quit_wait`; a
// slower hook is left running. With `take` the slot is emptied, so a second
// call finds no hook and returns at once.
void run_before_quit_hook(const shell::App& app, bool take);

}  // namespace tray_base
