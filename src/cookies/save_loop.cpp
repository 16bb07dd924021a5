// The save thread's loop: after each reported change of the web view's
// cookies, every poll interval when the web view cannot report changes, again
// after a failure, and at once when the quit asks.
#include "fotoloom/cookies/save_loop.hpp"

#include <algorithm>
#include <utility>

#include "fotoloom/cookies/cycle_state.hpp"
#include "fotoloom/cookies/persist.hpp"
#include "fotoloom/cookies/restore.hpp"

namespace fotoloom::cookies {

namespace {

class RealTimePacer final : public SavePacer {
public:
    void pause(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::chrono::milliseconds delay, const std::function<bool()>& woken) override {
        cv.wait_for(lock, delay, woken);
    }
};

// The delay before the next try of a failing save.
class Backoff {
public:
    std::chrono::milliseconds next() {
        const auto delay = delay_;
        delay_ = std::min(delay_ * 2, retry_longest);
        return delay;
    }
    void reset() { delay_ = retry_first; }

private:
    std::chrono::milliseconds delay_ = retry_first;
};

// One save; whether it succeeded. The quit's save writes whenever the file
// differs from the web view at all.
bool save_once(const shell::App& app, shell::Window& main_window, bool asked) {
    auto saved = persist_cookies(app, main_window, process_cycle_state(),
                                 asked ? ExpiryRule::exact : ExpiryRule::tenth_of_lifetime);
    if (!saved) report((asked ? "[cookies] persist: " : "[cookies] poll: ") + saved.error() + "\n");
    return saved.ok();
}

}  // namespace

SavePacer& real_time_pacer() {
    static RealTimePacer pacer;  // stateless
    return pacer;
}

void SaveRequests::cookies_changed() {
    std::lock_guard lock(mutex_);
    changed_ = true;
    cv_.notify_all();
}

bool SaveRequests::save_now(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    const std::uint64_t request = ++asked_;
    cv_.notify_all();
    return cv_.wait_for(lock, bound, [&] { return served_ >= request; });
}

void SaveRequests::store_renewed() {
    std::lock_guard lock(mutex_);
    renewed_ = true;
    cv_.notify_all();
}

bool SaveRequests::take_renewal() {
    std::lock_guard lock(mutex_);
    return std::exchange(renewed_, false);
}

void SaveRequests::pause(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    pacer_.pause(lock, cv_, delay, [this] { return woken(); });
}

void SaveRequests::wait_for_change() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return changed_ || woken(); });
    changed_ = false;
}

std::uint64_t SaveRequests::pending_request() {
    std::lock_guard lock(mutex_);
    return save_asked() ? asked_ : 0;
}

void SaveRequests::served(std::uint64_t request) {
    std::lock_guard lock(mutex_);
    served_ = std::max(served_, request);
    cv_.notify_all();
}

bool watch_cookie_store(shell::Window& main_window, CycleState& state, SaveRequests& requests) {
    return main_window.watch_cookie_store([&state, &requests] {
        ++state.store_renewals;
        requests.store_renewed();
    });
}

void save_forever(const shell::App& app, shell::Window main_window, SaveRequests& requests) {
    bool reported = main_window.watch_cookies([&requests] { requests.cookies_changed(); });
    Backoff retry;
    requests.pause(poll_interval);
    for (;;) {
        requests.take_renewal();
        if (process_cycle_state().store_unrestored()) {
            // The store that reported changes has gone, and its successor
            // may report none (WebKit's new network process does not):
            // polling from now on.
            reported = false;
            auto renewed = restore_renewed_store(app, main_window, process_cycle_state());
            if (!renewed) report("[cookies] restore: " + renewed.error() + "\n");
        }
        const std::uint64_t asked = requests.pending_request();
        const bool saved = save_once(app, main_window, asked != 0);
        if (asked) requests.served(asked);
        if (!saved) {
            requests.pause(retry.next());
            continue;
        }
        retry.reset();
        if (!reported) {
            requests.pause(poll_interval);
            continue;
        }
        requests.wait_for_change();
        requests.pause(change_delay);
    }
}

}  // namespace fotoloom::cookies
