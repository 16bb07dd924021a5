#pragma once
// The hint at the first close to the tray.

#include <filesystem>

#include "shell/app.hpp"

namespace tray_base {

// The first close to the tray of all starts: one notification saying that
// the application keeps running in the notification area. Remembered by a
// marker file beside the settings (`close_hint_marker`); a notification
// that could not be shown is tried again at the next close. Main thread.
void hint_close_to_tray(const shell::App& app);
std::filesystem::path close_hint_marker(const std::filesystem::path& settings_path);
bool close_hint_was_shown(const std::filesystem::path& settings_path);

}  // namespace tray_base
