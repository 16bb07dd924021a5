#pragma once
// The main window: finding, showing and hiding it, and always on top.
//
// Thread rule: show_main_window, hide_main_window and the setters may be
// called from any thread; the show and hide procedures themselves run on the
// main thread (or, once the loop has ended, on the calling thread).

#include <atomic>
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

}  // namespace tray_base
