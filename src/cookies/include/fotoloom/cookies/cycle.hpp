#pragma once
// Keeps the service's cookies across restarts. One thread, "cookies", does
// all of it in order: it removes the temporaries of saves that a crash cut
// short, restores the cookies the web view lacks (then lets the main
// window's held first load go), and then saves for good (save_loop.hpp),
// including the last save that the quit asks for.

#include <chrono>
#include <functional>

#include "fotoloom/cookies/save_loop.hpp"
#include "shell/app.hpp"
#include "tray_base/before_quit.hpp"

namespace fotoloom::cookies {

// How long the quit waits for its save: as long as the tray base waits for
// the before-quit hook that runs it.
inline constexpr std::chrono::milliseconds quit_save_wait = tray_base::before_quit_wait;

// Starts the thread "cookies" and answers the before-quit hook: one save on
// that thread, waited for at most `quit_save_wait`; nothing when there is no
// main window any more. The main loop must keep running meanwhile, since
// the save lists the cookies through it. The error text is "failed to spawn
// thread" when the thread cannot be started. The saves pause by `pacer`,
// which lives as long as the process.
shell::Result<std::function<void()>> start_cookie_cycle(const shell::App& app, shell::Window main_window,
                                                        SavePacer& pacer = real_time_pacer());

}  // namespace fotoloom::cookies
