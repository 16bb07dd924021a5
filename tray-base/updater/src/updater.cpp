// placeholder until the updater lands: keeps the tray base linkable.
#include "tray_base/updater/flow.hpp"

namespace tray_base::updater {
shell::Plugin plugin() { return {"updater", nullptr}; }
void start_update_thread(const shell::App&) {}
void start_manual_update_check(const shell::App&) {}
void check_for_updates(const shell::App&, bool) {}
}  // namespace tray_base::updater
