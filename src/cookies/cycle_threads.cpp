// The cycle's threads: restore once, then the save thread for ever; one
// more save on the thread "cookie-persist" when the application quits.
#include <future>
#include <memory>

#include "fotoloom/cookies/cycle.hpp"
#include "fotoloom/cookies/persist.hpp"
#include "fotoloom/cookies/save_loop.hpp"
#include "shell/thread.hpp"

namespace fotoloom::cookies {

namespace {

constexpr const char* main_window_label = "main";

void report_restore(const shell::Result<bool>& restored) {
    if (!restored)
        report("[cookies] restore: " + restored.error() + "\n");
    else if (*restored)
        report("[cookies] restored persisted Fotoloom cookies\n");
    else
        report("[cookies] no persisted cookies\n");
}

void restore_then_poll(const shell::App& app, shell::Window main_window) {
    const auto restored = restore_cookies(app, main_window);
    // The home page's first request waits for the cookies set above. Naming
    // the key store may wake the keyring: it comes after.
    (void)main_window.release_first_load();
    report("[cookies] key store: " + app.data_protection().describe() + "\n");
    report_restore(restored);
    auto poll = [app, main_window] { save_forever(app, main_window); };
    // Without a thread of its own the poll runs here rather than not at all.
    if (!shell::start_thread("", poll)) poll();
}

void quit_save(const shell::App& app, shell::Window main_window) {
    auto saved = persist_cookies(app, main_window);
    if (!saved) report("[cookies] persist: " + saved.error() + "\n");
}

}  // namespace

shell::Result<void> start_restore_thread(const shell::App& app, shell::Window main_window) {
    auto started = shell::start_thread("", [app, main_window] { restore_then_poll(app, main_window); });
    if (!started) return shell::error("failed to spawn thread");
    return shell::success();
}

std::function<void()> before_quit_hook(const shell::App& app) {
    return [app] {
        auto main_window = app.get_window(main_window_label);
        if (!main_window) return;
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        auto started = shell::start_thread("cookie-persist", [app, window = *main_window, done] {
            quit_save(app, window);
            done->set_value();
        });
        // A thread that cannot be started skips the save.
        if (!started) return;
        // Returns only once the save has finished or failed: whoever runs the
        // hook ends the process after it. The main loop answers the cookie
        // listing meanwhile; the tray base bounds this wait.
        finished.wait();
    };
}

}  // namespace fotoloom::cookies
