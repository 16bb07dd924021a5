/*
 * Decides the timing of page recovery from the times its callers pass in.
 */
#include "shell/page_recovery.hpp"

#include <algorithm>

namespace shell::recovery {

std::chrono::seconds retry_delay(int attempt) {
    std::chrono::seconds wait = first_wait;
    // Attempt 3 waits four times first_wait, up to longest_wait; stopping there also keeps a large
    // attempt from overflowing.
    for (int i = 1; i < attempt && wait < longest_wait; ++i) wait *= 2;
    return std::min(wait, longest_wait);
}

bool CrashLoop::reload_allowed(Clock::time_point now) {
    while (!ends_.empty() && now - ends_.front() >= crash_span) ends_.pop_front();
    ends_.push_back(now);
    return ends_.size() <= std::size_t(crash_reloads);
}

bool Hang::hung(Clock::time_point now) {
    // A gap longer than hang_gap starts a new stretch; last_ is set whenever first_ is.
    if (!first_ || now - *last_ > hang_gap) first_ = now;
    last_ = now;
    if (now - *first_ < hang_limit) return false;
    first_.reset();
    return true;
}

}  // namespace shell::recovery
