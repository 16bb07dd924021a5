#pragma once
// What restore and the saves share, and their diagnostics.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "fotoloom/cookies/stored_cookie.hpp"
#include "shell/cookie.hpp"

namespace fotoloom::cookies {

// The application uses one for the whole process (`process_cycle_state`);
// tests may bring their own.
struct CycleState {
    // True while restore hands its cookies to the web view; saves then do nothing.
    std::atomic<bool> restoring{false};
    // How often the web view's cookie store has started afresh (its process
    // ended), counted on the main thread the moment the web view tells, and
    // how many of those restarts the cookie file has been restored into. A
    // store not yet restored lacks the session: no listing taken from it may
    // reach the file.
    std::atomic<std::uint64_t> store_renewals{0};
    std::atomic<std::uint64_t> restored_renewals{0};
    bool store_unrestored() const { return store_renewals.load() != restored_renewals.load(); }
    // Guards the fields below and keeps overlapping saves apart, from the
    // comparison with the file to the file's replacement.
    std::mutex save_lock;
    // What the cookie file holds, as last read or written. A save compares
    // with it and replaces it only once the new file is in place, so that a
    // failed write is tried again.
    std::vector<StoredCookie> saved;
    // The file exists but could not be read, or the web view never listed
    // the cookies it holds to restore it against: no save may replace it
    // until its records have been restored.
    bool file_unrestored = false;
    // The web view's own cookies before the first page, which a file read
    // late must not replace; nothing when the web view did not say.
    std::optional<std::vector<shell::Cookie>> held_at_start;
    // How long restore waits for the web view's listing of what it holds.
    std::chrono::milliseconds listing_wait{30000};
};

CycleState& process_cycle_state();

// One diagnostic line on standard error, written whole.
void report(std::string_view line);

}  // namespace fotoloom::cookies
