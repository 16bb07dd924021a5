// The thread "cookies": restore once, then the saves for good, the quit's
// last one included.
#include <memory>

#include "fotoloom/cookies/cookie_file.hpp"
#include "fotoloom/cookies/cycle.hpp"
#include "fotoloom/cookies/restore.hpp"
#include "fotoloom/cookies/save_loop.hpp"
#include "shell/os.hpp"
#include "shell/thread.hpp"
#include "tray_base/config.hpp"

namespace fotoloom::cookies {

namespace {

void report_restore(const shell::Result<bool>& restored) {
    if (!restored)
        report("[cookies] restore: " + restored.error() + "\n");
    else if (*restored)
        report("[cookies] restored persisted Fotoloom cookies\n");
    else
        report("[cookies] no persisted cookies\n");
}

void remove_stale_temporaries(const shell::App& app) {
    if (auto path = cookie_file_path(app)) shell::os::remove_stale_temporaries(*path);
}

[[noreturn]] void run_cycle(const shell::App& app, shell::Window main_window, SaveRequests& requests) {
    remove_stale_temporaries(app);
    // Watched before the first restore, so that a store that starts afresh
    // during it is restored again.
    CycleState& state = process_cycle_state();
    (void)watch_cookie_store(main_window, state, requests);
    const std::uint64_t renewals = state.store_renewals.load();
    const auto restored = restore_cookies(app, main_window, state);
    state.restored_renewals = renewals;
    // The home page's first request waits for the cookies set above. Naming
    // the key store may wake the keyring: it comes after.
    (void)main_window.release_first_load();
    report("[cookies] key store: " + app.data_protection().describe() + "\n");
    report_restore(restored);
    save_forever(app, main_window, requests);
}

}  // namespace

shell::Result<std::function<void()>> start_cookie_cycle(const shell::App& app, shell::Window main_window,
                                                        SavePacer& pacer) {
    auto requests = std::make_shared<SaveRequests>(pacer);
    auto started = shell::start_thread(
        "cookies", [app, main_window, requests] { run_cycle(app, main_window, *requests); });
    if (!started) return shell::error("failed to spawn thread");
    std::function<void()> hook = [app, requests] {
        if (!app.get_window(std::string(tray_base::default_main_window_label))) return;
        if (!requests->save_now(quit_save_wait))
            report("[cookies] persist: no answer from the cookie thread\n");
    };
    return hook;
}

}  // namespace fotoloom::cookies
