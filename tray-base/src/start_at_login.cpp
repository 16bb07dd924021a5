#include "live_settings.hpp"
#include "required_state.hpp"
#include "shell/plugins.hpp"
#include "tray_base/quit.hpp"

namespace tray_base {

// Runs only after the menu toggle: a hand edit of the settings file does not
// change the login entry.
void sync_start_at_login(const shell::App& app) {
    if (!app.state<TrayBaseState>()) return;
    const bool start_minimised = start_minimised_setting(app);
    // configure_builder always registers the start-at-login plugin.
    auto autostart = required_state<shell::Autostart>(app, "the start-at-login plugin");
    // A failure leaves the menu showing the new state all the same.
    if (start_minimised) {
        (void)autostart->enable();
    } else {
        (void)autostart->disable();
    }
}

}  // namespace tray_base
