#pragma once
// The update flow: automatic checks on the thread "updater", manual checks
// on the shell's worker pool.

#include <chrono>

#include "shell/app.hpp"

namespace tray_base::updater {

// The updater plugin: its settings come from the configuration record.
shell::Plugin plugin();

// Starts the detached thread "updater": a check once the start is over
// (start_gate.hpp), at most `first_check_wait` from now, then one every 24
// hours.
inline constexpr std::chrono::milliseconds kFirstCheckWait{10'000};
void start_update_thread(const shell::App& app, std::chrono::milliseconds first_check_wait = kFirstCheckWait);
// Starts check_for_updates(app, true) on the worker pool; returns at once.
void start_manual_update_check(const shell::App& app);
// One check; every outcome is reported by event, standard error and, when
// interactive, a message box. A version that could not be installed before
// (failed_update.hpp) is installed again only by an interactive check, whose
// box says why it failed; an automatic one reports it as available and
// says on standard error why it leaves it.
void check_for_updates(const shell::App& app, bool interactive);

}  // namespace tray_base::updater
