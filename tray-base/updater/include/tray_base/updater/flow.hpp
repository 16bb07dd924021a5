#pragma once
// The update flow: every check runs on the thread "updater", the automatic
// ones and those the user asks for, which wake it.

#include <chrono>
#include <string>

#include "shell/app.hpp"

namespace tray_base::updater {

// What the flow asks of the tray around it, which registers it as managed
// state at its setup; the flow knows nothing else of the tray. Without it
// the flow names the product and a hand-over quits nothing.
struct TrayHooks {
    // The name in titles and notifications.
    std::string display_name;
    // Called on the thread "updater" when a hand-over starts (true: the
    // program quits as its Quit makes it, and the call returns once the
    // main loop has run what a quit runs first) and when one that started
    // failed (false: the program goes on).
    void (*hand_over_quit)(const shell::App& app, bool starting) = nullptr;
};

// The updater plugin: its settings come from the configuration record.
shell::Plugin plugin();

// Starts the thread "updater", which runs for the life of the process: a
// check once the start is over (start_gate.hpp), at most `first_check_wait`
// from now, then one every 24 hours, and one whenever the user asks. The
// setup step starts it once.
inline constexpr std::chrono::milliseconds kFirstCheckWait{10'000};
void start_update_thread(const shell::App& app, std::chrono::milliseconds first_check_wait = kFirstCheckWait);
// Wakes the thread "updater" for check_for_updates(app, true); returns at
// once. Asked while a check runs, it runs once that one is over.
void start_manual_update_check(const shell::App& app);
// One check; every outcome is reported by event, standard error and, when
// interactive, a message box. A version that could not be installed before
// (failed_update.hpp) is installed again only by an interactive check, whose
// box says why it failed; an automatic one reports it as available and
// says on standard error why it leaves it. An installation that cannot
// replace itself (installation.hpp) downloads nothing and says how it is
// updated: in the box of a manual check, and in one notification per
// version from the automatic ones (announced_update.hpp).
void check_for_updates(const shell::App& app, bool interactive);

}  // namespace tray_base::updater
