// The first close of the main window to the tray says so, once: the window
// going looks like the program ending, and Windows 11 tucks the icon into
// the notification area's overflow, where nothing shows that it runs on.

#include "tray_base/close_hint.hpp"

#include <system_error>

#include "shell/os.hpp"
#include "tray_base/state.hpp"

namespace tray_base {

namespace {
constexpr const char* close_hint_marker_name = "close-hint-shown";
}

std::filesystem::path close_hint_marker(const std::filesystem::path& settings_path) {
    return settings_path.parent_path() / close_hint_marker_name;
}

bool close_hint_was_shown(const std::filesystem::path& settings_path) {
    std::error_code ec;
    return std::filesystem::exists(close_hint_marker(settings_path), ec);
}

void hint_close_to_tray(const shell::App& app) {
    auto state = app.state<TrayBaseState>();
    if (!state || state->close_hint_shown.exchange(true)) return;
    if (!app.notify(state->app_name, state->app_name + " keeps running in the notification area.")) {
        state->close_hint_shown = false;  // not seen: the next close tries again
        return;
    }
    // A marker that cannot be written shows the hint once more at a later start.
    (void)shell::os::write_file(close_hint_marker(state->settings_path), "", {.flush = false});
}

}  // namespace tray_base
