#include "tray_base/window_events.hpp"

#include "tray_base/close_hint.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/quit.hpp"
#include "tray_base/state.hpp"
#include "tray_base/tray_icon.hpp"

namespace tray_base {

namespace {

bool quitting(const shell::App& app) {
    auto flag = app.state<QuittingFlag>();
    return flag && flag->value;
}

// A tray icon that no notification area shows; before the tray exists
// (early in the start) a close hides as it always has.
bool tray_unseen(const shell::App& app) {
    auto tray = app.get_tray(main_tray_id);
    return tray && !tray->hosted();
}

// Hidden to a tray that nothing shows, the window could be reached again
// only by launching the program once more, and Quit not at all. Minimised,
// it stays in the taskbar or dock, and the program keeps running as it
// would with a tray (downloads, the session, the update checks); a close
// that quit instead would end it differently from one moment to the next
// as a tray host comes and goes.
void close_main_window(const shell::App& app, shell::Window window) {
    if (tray_unseen(app)) {
        (void)window.minimize();
        return;
    }
    hide_main_window(app);
    hint_close_to_tray(app);
}

}  // namespace

void handle_window_event(const shell::App& app, const shell::Window& window, shell::WindowEvent& event) {
    using Kind = shell::WindowEvent::Kind;
    switch (event.kind) {
        case Kind::close_requested:
            // Closing hides the main window to the tray, or minimises it while
            // no tray shows, until a quit is under way.
            if (quitting(app) || window.label() != main_window_label(app)) return;
            event.prevent_close();
            close_main_window(app, window);
            return;
        case Kind::quit_requested:
            if (window.label() == main_window_label(app)) request_quit(app);
            return;
        case Kind::focus_changed:
            if (window.label() == main_window_label(app)) window_flags().main_window_active = event.focused;
            return;
        default:
            return;
    }
}

}  // namespace tray_base
