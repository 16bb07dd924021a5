#include "tray_base/quit.hpp"

#include <algorithm>

#include "shell/thread.hpp"
#include "tray_base/before_quit.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/state.hpp"
#include "tray_base/tray_icon.hpp"

namespace tray_base {

bool asks_to_quit(const std::vector<std::string>& args) {
    return args.size() > 1 && std::find(args.begin() + 1, args.end(), quit_argument) != args.end();
}

void request_quit(const shell::App& app) {
    // From here on a close request on the main window closes it.
    if (auto flag = app.state<QuittingFlag>()) flag->value = true;
    // When the thread cannot start, the request is dropped and the app runs on.
    (void)shell::start_thread("quit", [app] {
        // The main loop runs on until the hook has returned: the hook may
        // need it (the application's cookie save lists cookies through it).
        run_before_quit_hook(app, /*take=*/true);
        if (!app.dispatch([app] { quit_now(app); })) quit_now(app);
    });
}

// Off the main thread: the hook may need the loop (the cookie save lists
// the cookies through it). Without a worker nothing is saved early; the
// quit at the session's end still saves.
void save_before_session_end(const shell::App& app) {
    (void)app.spawn([app] { run_before_quit_hook(app, /*take=*/false); });
}

void quit_now(const shell::App& app) {
    if (auto window = find_main_window(app)) (void)window->destroy();
    if (auto tray = app.get_tray(main_tray_id)) (void)tray->set_visible(false);
    app.exit(0);
}

}  // namespace tray_base
