// The save thread: after each reported change of the web view's cookies, or
// every poll interval when the web view cannot report changes.
#include "fotoloom/cookies/save_loop.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "fotoloom/cookies/persist.hpp"

namespace fotoloom::cookies {

namespace {

class RealTimePacer final : public SavePacer {
public:
    void sleep_for(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

// Set by the web view's change reports (on the main thread), taken by the
// save thread.
class ChangeFlag {
public:
    void raise() {
        std::lock_guard lock(mutex_);
        raised_ = true;
        cv_.notify_all();
    }
    // Waits until the flag is raised and lowers it.
    void take() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return raised_; });
        raised_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

// One save; false when restore was running and the save did nothing.
bool save_once(const shell::App& app, shell::Window& main_window) {
    if (process_cycle_state().restoring) return false;
    auto saved = persist_cookies(app, main_window);
    if (!saved) report("[cookies] poll: " + saved.error() + "\n");
    return true;
}

}  // namespace

SavePacer& real_time_pacer() {
    static RealTimePacer pacer;  // stateless
    return pacer;
}

void save_forever(const shell::App& app, shell::Window main_window, SavePacer& pacer) {
    auto changes = std::make_shared<ChangeFlag>();
    const bool reported = main_window.watch_cookies([changes] { changes->raise(); });
    pacer.sleep_for(poll_interval);
    for (;;) {
        const bool done = save_once(app, main_window);
        if (!reported) {
            pacer.sleep_for(poll_interval);
            continue;
        }
        if (!done) changes->raise();  // what restore was setting still has to be saved
        changes->take();
        pacer.sleep_for(change_delay);
    }
}

}  // namespace fotoloom::cookies
