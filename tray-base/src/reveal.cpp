/*
 * Decides whether the main window appears at startup, and shows it. apply_window_settings applies
 * the saved on-top flag and opacity, then starts the reveal with its retries; a finished page load
 * is a further chance to show the window. Starting minimised, by argument or by setting, holds
 * back both paths, and so does a false show_on_startup. They meet in window_flags(), where a
 * successful show is recorded and ends further attempts.
 */
#include "tray_base/reveal.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "live_settings.hpp"
#include "shell/thread.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/state.hpp"
#include "tray_base/updater/start_gate.hpp"
#include "tray_base/window_opacity.hpp"

namespace tray_base {

namespace {

constexpr const char* start_minimised_argument = "--start-minimised";
// Waits between the retries: about 150, 550 and 1750 ms after the start.
constexpr std::array<std::chrono::milliseconds, 3> reveal_retry_waits = {
    std::chrono::milliseconds(150), std::chrono::milliseconds(400), std::chrono::milliseconds(1200)};

// The setting is read live, so ticking Start Minimised between two retries stops the rest.
bool stays_minimised(const shell::App& app) {
    return launched_minimised(app) || start_minimised_setting(app);
}

bool show_on_startup(const shell::App& app) {
    auto state = app.state<TrayBaseState>();
    return !state || state->show_on_startup;
}

// A first show can be lost while the window is still being set up; try
// again until something has shown or focused it.
void reveal_retries(shell::App app) {
    for (auto wait : reveal_retry_waits) {
        std::this_thread::sleep_for(wait);
        const WindowFlags& flags = window_flags();
        // Hiding the window clears main_window_active but not main_window_shown, so a window the
        // user has already hidden is not brought back by a retry.
        if (flags.main_window_active || flags.main_window_shown || stays_minimised(app)) return;
        show_main_window(app);
    }
}

}  // namespace

bool launched_minimised(const shell::App& app) {
    const auto& args = app.args();
    return std::find(args.begin(), args.end(), start_minimised_argument) != args.end();
}

void apply_window_settings(const shell::App& app) {
    auto state = app.state<TrayBaseState>();
    if (!state) return;
    // Copied out under one lock, which is released before the reveal below reads the settings
    // again.
    auto [on_top, opacity] =
        state->settings->with([](PersistedSettings& s) { return std::pair(s.always_on_top, s.opacity); });
    set_window_always_on_top(app, on_top);
    apply_page_opacity(app, opacity);
    reveal_at_startup(app);
}

void reveal_at_startup(const shell::App& app) {
    // Only the first call gets past here. The flag is set before the checks below, so a start that
    // stayed minimised is not revealed by a later call either.
    if (window_flags().startup_reveal_started.exchange(true)) return;
    if (stays_minimised(app)) return;
    if (!show_on_startup(app)) return;
    show_main_window(app);
    (void)shell::start_thread("reveal", [app] { reveal_retries(app); });
}

void handle_page_load(const shell::App& app, const shell::Window& webview,
                      const shell::PageLoadEvent& event) {
    if (event.kind != shell::PageLoadEvent::Kind::finished) return;
    if (webview.label() != main_window_label(app)) return;
    // Comes before the minimised check, so that a start with a hidden window is reported as done
    // too.
    updater::start_up_done(app);
    if (stays_minimised(app)) return;
    if (show_on_startup(app) && !window_flags().main_window_shown) show_main_window(app);
}

}  // namespace tray_base
