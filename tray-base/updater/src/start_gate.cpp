/*
 * Lets a thread wait, for a limited time, until another reports that start-up is done. Both share
 * one gate in the application's managed state; once open it stays open, so a later wait returns at
 * once.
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
    std::condition_variable opened;
    bool open = false;
};

std::shared_ptr<StartGate> gate(const shell::App& app) {
    if (auto found = app.state<StartGate>()) return found;
    (void)app.manage(std::make_shared<StartGate>());  // false when another thread was first
    return app.state<StartGate>();
}

}  // namespace

void start_up_done(const shell::App& app) {
    const auto g = gate(app);
    if (!g) return;
    {
        std::lock_guard hold(g->lock);
        g->open = true;
    }
    g->opened.notify_all();
}

void wait_for_start_up(const shell::App& app, std::chrono::milliseconds bound) {
    const auto g = gate(app);
    if (!g) return;
    std::unique_lock hold(g->lock);
    // The predicate handles spurious wake-ups. A timeout returns just like an open gate.
    g->opened.wait_for(hold, bound, [&] { return g->open; });
}

}  // namespace tray_base::updater
