#pragma once
// The main window: finding, showing and hiding it, always on top, opacity,
// close-to-tray and the reveal at start.
//
// Thread rule: show_main_window, hide_main_window and the setters may be
// called from any thread; the show and hide procedures themselves run on the
// main thread (or, once the loop has ended, on the calling thread).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace tray_base {

// Process-wide; read without a lock by the reveal retry thread.
struct WindowFlags {
    std::atomic<bool> main_window_active{false};
    std::atomic<bool> main_window_shown{false};
    std::atomic<bool> startup_reveal_started{false};
};
WindowFlags& window_flags();

// The configured main window label, or "main" before init_tray_base.
std::string main_window_label(const shell::App& app);
// The window with the main label, else the first listed window, else none.
std::optional<shell::Window> find_main_window(const shell::App& app);

void show_main_window(const shell::App& app);
void hide_main_window(const shell::App& app);

// Errors are ignored; nothing happens without a main window.
void set_window_always_on_top(const shell::App& app, bool on_top);

// opacity * 255, rounded half away from zero and limited to 0..255.
std::uint8_t opacity_alpha(double opacity);
// Window-level translucency; false when the platform cannot apply it.
bool set_window_opacity(shell::Window& window, double opacity);
// The opacity as the page style gets it: shortest round-trip decimal,
// no exponent, no decimal point for whole numbers.
std::string page_opacity_text(double opacity);
// Makes the window translucent, or fades the page when the window cannot be.
void apply_page_opacity(const shell::App& app, double opacity);

// Applies always on top and opacity to the main window and reveals it
// unless the start is to stay minimised.
void apply_window_settings(const shell::App& app);
// Shows the main window once at start, with retries at about 150, 550 and
// 1750 ms, unless the start is to stay minimised.
void reveal_at_startup(const shell::App& app);
// True when any process argument is exactly "--start-minimised".
bool launched_minimised(const shell::App& app);

// The first close to the tray of all starts: one notification saying that
// the application keeps running in the notification area. Remembered by a
// marker file beside the settings (`close_hint_marker`); a notification
// that could not be shown is tried again at the next close. Main thread.
void hint_close_to_tray(const shell::App& app);
std::filesystem::path close_hint_marker(const std::filesystem::path& settings_path);
bool close_hint_was_shown(const std::filesystem::path& settings_path);

// Installed by the application on the builder; main thread.
void handle_window_event(const shell::App& app, const shell::Window& window, shell::WindowEvent& event);
// Installed by configure_builder; main thread.
void handle_page_load(const shell::App& app, const shell::Window& webview, const shell::PageLoadEvent& event);

}  // namespace tray_base
