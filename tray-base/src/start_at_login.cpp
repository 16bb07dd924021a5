#include "tray_base/start_at_login.hpp"

#include <cstdio>

#include "live_settings.hpp"
#include "required_state.hpp"
#include "shell/plugins.hpp"
#include "tray_base/state.hpp"

namespace tray_base {

// Runs after the menu toggle; at start, repair_start_at_login.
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

// A copy reinstalled into another folder, or moved, would otherwise leave
// the entry starting the old copy, or nothing, while the menu shows the
// check mark. Only a setting that is on is repaired: one that is off leaves
// whatever entry there is to whoever made it.
void repair_start_at_login(const shell::App& app) {
    if (!start_minimised_setting(app)) return;
    auto autostart = app.state<shell::Autostart>();
    if (!autostart) return;  // a builder without the plugin has no entry to keep
    if (auto r = autostart->enable(); !r)
        std::fprintf(stderr, "[tray] start at login: %s\n", r.error().c_str());
}

}  // namespace tray_base
