#pragma once
// The saves after restore. With a web view that reports cookie changes a
// save comes only after a change, within `change_delay` of it; with one that
// cannot, every `poll_interval`. Either way the first save comes one poll
// interval after the loop starts, which also covers changes made before the
// web view was watched. A save that fails is tried again, sooner at first,
// without waiting for a further change. The quit asks for one more save
// and waits for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "fotoloom/cookies/cycle_state.hpp"
#include "shell/app.hpp"

namespace fotoloom::cookies {

inline constexpr std::chrono::milliseconds poll_interval{5000};
// From a reported change to the save that covers it: a burst of changes (a
// page setting many cookies) shares one save.
inline constexpr std::chrono::milliseconds change_delay{1000};
// A failed save (a full disk, a file held by a scanner) is tried again after
// this, doubling up to `retry_longest`.
inline constexpr std::chrono::milliseconds retry_first{1000};
inline constexpr std::chrono::milliseconds retry_longest{60000};

// How the loop pauses. The application waits on the clock; tests bring
// their own to see the delays asked for.
class SavePacer {
public:
    virtual ~SavePacer() = default;
    // Waits `delay` on `cv` (with `lock` held), or less once `woken()` holds.
    virtual void pause(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                       std::chrono::milliseconds delay, const std::function<bool()>& woken) = 0;
};

SavePacer& real_time_pacer();

// What reaches the loop from other threads: change reports (from the web
// view, on the main thread) and requests for a save now (from the quit).
class SaveRequests {
public:
    explicit SaveRequests(SavePacer& pacer = real_time_pacer()) : pacer_(pacer) {}

    void cookies_changed();
    // The web view's cookie store started afresh: cuts every wait short, so
    // that the file goes back into it before anything else.
    void store_renewed();
    // One save of what the web view holds now, written whenever it differs
    // from the file at all. Waits for it at most `bound`; true when it ran.
    bool save_now(std::chrono::milliseconds bound);

    // The loop's side. A save-now request cuts every wait short.
    void pause(std::chrono::milliseconds delay);
    void wait_for_change();
    // The newest save-now request not yet served; 0 when there is none.
    std::uint64_t pending_request();
    void served(std::uint64_t request);
    // Whether a restart of the store was told since the last call.
    bool take_renewal();

private:
    bool save_asked() const { return asked_ > served_; }
    bool woken() const { return save_asked() || renewed_; }

    SavePacer& pacer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool changed_ = false;
    bool renewed_ = false;
    std::uint64_t asked_ = 0;
    std::uint64_t served_ = 0;
};

// From now on, each restart of the web view's cookie store is counted in
// `state` (on the main thread, before any listing of the new store is
// answered) and wakes the loop. False when the web view cannot tell.
bool watch_cookie_store(shell::Window& main_window, CycleState& state, SaveRequests& requests);

// Saves for ever on the calling thread, restoring the cookie file first
// into a cookie store that has started afresh (and polling from then on, since
// its successor may not report its changes); failures are reported as
// "[cookies] poll: ..." lines, those of a save asked for by the quit as
// "[cookies] persist: ...".
[[noreturn]] void save_forever(const shell::App& app, shell::Window main_window, SaveRequests& requests);

}  // namespace fotoloom::cookies
