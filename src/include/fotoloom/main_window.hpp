#pragma once
// The main window: the one top-level window, labelled "main", whose web view
// shows the service. Created hidden; the tray base reveals it.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "shell/app.hpp"
#include "tray_base/config.hpp"

namespace fotoloom {

// The tray base's default label: the tray base and the cookie thread find
// the window by it.
inline constexpr std::string_view main_window_label = tray_base::default_main_window_label;
inline constexpr std::string_view main_window_title = "Fotoloom";
// Its size when no size was saved.
inline constexpr int main_window_width = 1280;
inline constexpr int main_window_height = 900;
inline constexpr std::string_view user_agent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// The home page's first request waits for the cookie restore, so that it
// carries the restored session; a store that never answers holds the start
// no longer than this.
inline constexpr std::chrono::milliseconds first_load_hold{2000};

// The web view's profile folder (App::web_profile_dir): "webview" in the
// application's data folder, which on Windows is the local application data
// folder beside the settings and the session (a profile must stay off a
// roaming folder that may be an offline share); an error when the platform
// names no folder for it.
shell::Result<std::filesystem::path> webview_data_dir(const shell::App& app);

// The main window's attributes, with its download and new-window handlers.
shell::WindowOptions main_window_options(const shell::App& app, std::filesystem::path data_dir);

// Creates the web view data folder (a failure is ignored) and the main
// window. Main thread. An error when a window "main" already exists.
shell::Result<shell::Window> create_main_window(const shell::App& app);

}  // namespace fotoloom
