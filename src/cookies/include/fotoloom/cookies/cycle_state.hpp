#pragma once
// What restore and the saves share, and their diagnostics.

#include <atomic>
#include <mutex>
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
    // Guards the fields below and keeps overlapping saves apart, from the
    // comparison with the file to the file's replacement.
    std::mutex save_lock;
    // What the cookie file holds, as last read or written. A save compares
    // with it and replaces it only once the new file is in place, so that a
    // failed write is tried again.
    std::vector<StoredCookie> saved;
    // The file exists but could not be read: no save may replace it until
    // it has been read and its records restored.
    bool file_unread = false;
    // The web view's own cookies before the first page, which a file read
    // late must not replace.
    std::vector<shell::Cookie> held_at_start;
};

CycleState& process_cycle_state();

// One diagnostic line on standard error, written whole.
void report(std::string_view line);

}  // namespace fotoloom::cookies
