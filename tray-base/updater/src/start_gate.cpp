/*
 * Lets one thread wait until a check is asked for or start-up is over, while others report these
 * events. Both flags live in one StartGate shared through the application's state, so a signal
 * given before the wait begins is not lost.
 */
#include "tray_base/updater/start_gate.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tray_base::updater {

namespace {

// Managed state, made by whichever side comes first.
struct StartGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool asked = false;
};

std::shared_ptr<StartGate> gate(const shell::App& app) {
    if (auto found = app.state<StartGate>()) return found;
    (void)app.manage(std::make_shared<StartGate>());  // false when another thread was first
    return app.state<StartGate>();
}

// The lock is released before the notification, so that a woken waiter does not run straight into
// it.
void set(const shell::App& app, bool StartGate::*flag) {
    const auto g = gate(app);
    if (!g) return;
    {
        std::lock_guard hold(g->lock);
        (*g).*flag = true;
    }
    g->changed.notify_all();
}

}  // namespace

void start_up_done(const shell::App& app) { set(app, &StartGate::open); }

void ask_for_check(const shell::App& app) { set(app, &StartGate::asked); }

// Returns true only for a request, which it uses up; `open` stays set. The end of start-up or of
// `bound` gives false, as does a missing gate, without waiting.
bool wait_for_check(const shell::App& app, std::chrono::milliseconds bound, Until until) {
    const auto g = gate(app);
    if (!g) return false;
    std::unique_lock hold(g->lock);
    g->changed.wait_for(hold, bound, [&] { return g->asked || (until == Until::start_over && g->open); });
    const bool asked = g->asked;
    g->asked = false;
    return asked;
}

}  // namespace tray_base::updater
