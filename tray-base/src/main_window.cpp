#include "tray_base/main_window.hpp"

#include "live_settings.hpp"
#include "tray_base/state.hpp"
#include "tray_base/window_opacity.hpp"

namespace tray_base {

namespace {

// On the main thread, which alone makes windows: one that is not there yet
// cannot appear while this waits, so a show without a window does nothing.
void show_procedure(const shell::App& app) {
    auto found = find_main_window(app);
    if (!found) return;
    shell::Window window = *found;
    const bool on_top = read_setting(app, &PersistedSettings::always_on_top, false);
    (void)window.unminimize();
    (void)window.show();
    // Briefly on top so that the window comes above every other one.
    if (!on_top) (void)window.set_always_on_top(true);
    (void)window.set_focus();
    // Lowered twice: nothing in this code's history says why. The call sets
    // a state, so the second one changes nothing on its own; it is kept as
    // the original behaviour.
    if (!on_top) {
        (void)window.set_always_on_top(false);
        (void)window.set_always_on_top(false);
    }
    if (app.state<TrayBaseState>())
        set_window_opacity(window, read_setting(app, &PersistedSettings::opacity, 1.0));
    window_flags().main_window_active = true;
    window_flags().main_window_shown = true;
}

void hide_procedure(const shell::App& app) {
    auto window = find_main_window(app);
    if (!window) return;
    (void)window->hide();
    // main_window_shown stays true, which keeps the start-up retries from bringing back a window
    // that was shown and then hidden.
    window_flags().main_window_active = false;
}

// Runs `procedure` on the main thread, or here once the loop takes no more work.
void on_main_thread(const shell::App& app, void (*procedure)(const shell::App&)) {
    if (!app.dispatch([app, procedure] { procedure(app); })) procedure(app);
}

}  // namespace

WindowFlags& window_flags() {
    static WindowFlags flags;
    return flags;
}

std::string main_window_label(const shell::App& app) {
    auto state = app.state<TrayBaseState>();
    return state ? state->main_window_label : std::string(default_main_window_label);
}

std::optional<shell::Window> find_main_window(const shell::App& app) {
    if (auto window = app.get_window(main_window_label(app))) return window;
    auto windows = app.windows();
    if (windows.empty()) return std::nullopt;
    return windows.front();
}

void show_main_window(const shell::App& app) { on_main_thread(app, show_procedure); }
void hide_main_window(const shell::App& app) { on_main_thread(app, hide_procedure); }

void set_window_always_on_top(const shell::App& app, bool on_top) {
    if (auto window = find_main_window(app)) (void)window->set_always_on_top(on_top);
}

}  // namespace tray_base
