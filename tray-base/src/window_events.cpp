#include "tray_base/window_events.hpp"

#include "tray_base/close_hint.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/state.hpp"

namespace tray_base {

namespace {

bool quitting(const shell::App& app) {
    auto flag = app.state<QuittingFlag>();
    return flag && flag->value;
}

}  // namespace

void handle_window_event(const shell::App& app, const shell::Window& window, shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    switch (event.kind) {
        case Kind::close_requested:
            // Closing hides the main window to the tray until a quit is under way.
            if (quitting(app) || window.label() != main_window_label(app)) return;
            event.prevent_close();
            hide_main_window(app);
            hint_close_to_tray(app);
            return;
        case Kind::focus_changed:
            if (window.label() == main_window_label(app)) window_flags().main_window_active = event.focused;
            return;
        default:
            return;
    }
}

}  // namespace tray_base
