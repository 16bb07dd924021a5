#pragma once
// When a window's page is tried again. The rules, kept apart from any clock
// or engine so that they can be read and checked on their own:
// - a page that could not load is retried after a wait that grows from a
//   few seconds to a minute, so that a client left offline for hours costs
//   next to nothing and still comes back within a minute of the network;
// - a page whose content process ends is loaded again, but not forever: a
//   page that takes its process down again and again (a crash loop) is
//   given up for the offline page;
// - a page whose process stops responding is given time: engines report it
//   again every few seconds while it lasts, and a page busy for a while (a
//   large upload being prepared, a long album being sorted) is not hung.

#include <chrono>
#include <deque>
#include <optional>

namespace shell::recovery {

using Clock = std::chrono::steady_clock;

// The first wait after a failure; each further failure doubles it, up to
// `longest_wait`.
inline constexpr std::chrono::seconds first_wait{3};
inline constexpr std::chrono::seconds longest_wait{60};

// The wait before automatic retry number `attempt` (1 after the first
// failure, 2 after the second, ...). Attempts below 1 count as 1.
std::chrono::seconds retry_delay(int attempt);

// A load under way when a retry falls due (the user's "Try again", or the
// retry at the network's return) is left to end by itself for this long
// more; one that still has not ended counts as failed, and the retries go
// on. Engines do not always report the end of a load (WebView2Feedback
// #4579, #420).
inline constexpr std::chrono::seconds load_limit{60};

// A page is loaded again after at most this many ends of its content
// process within `crash_span`; one more end within that span is a crash loop.
inline constexpr int crash_reloads = 3;
inline constexpr std::chrono::seconds crash_span{60};

// The ends of one page's content process, as far back as `crash_span`.
class CrashLoop {
public:
    // Records an end at `now`. True when the page may be loaded again; false
    // when this end makes a crash loop (more than `crash_reloads` ends within
    // `crash_span`). Times are expected in order.
    bool reload_allowed(Clock::time_point now);

private:
    std::deque<Clock::time_point> ends_;
};

// A page counts as hung once it has been reported unresponsive for this
// long. Chromium's own "page unresponsive" prompt waits 15 s and still lets
// the user wait longer; twice that lets a busy page finish its work, and a
// page that is truly stuck still comes back within half a minute.
inline constexpr std::chrono::seconds hang_limit{30};
// Reports further apart than this belong to separate spells: the page
// answered in between. Engines repeat the report every few seconds (up to
// about 15 s has been seen), so this leaves room for a late one.
inline constexpr std::chrono::seconds hang_gap{45};

// The reports that one page's process is not responding.
class Hang {
public:
    // Records a report at `now`. True when the page has now been unresponsive
    // for `hang_limit` without a break of `hang_gap`; the spell then counts
    // as handled and a further report starts a new one. Times in order.
    bool hung(Clock::time_point now);
    // The page answered (a load completed): the spell is over.
    void responsive() { first_.reset(); }

private:
    std::optional<Clock::time_point> first_, last_;
};

}  // namespace shell::recovery
