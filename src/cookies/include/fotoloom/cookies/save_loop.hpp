#pragma once
// The save thread's loop. With a web view that reports cookie changes it
// saves only after a change, within `change_delay` of it; with one that
// cannot, it saves every `poll_interval`. Either way the first save comes
// one poll interval after the loop starts, which also covers changes made
// before the web view was watched.

#include <chrono>

#include "shell/app.hpp"

namespace fotoloom::cookies {

inline constexpr std::chrono::milliseconds poll_interval{5000};
// From a reported change to the save that covers it: a burst of changes (a
// page setting many cookies) shares one save.
inline constexpr std::chrono::milliseconds change_delay{1000};

// How the loop waits between saves. The application sleeps; tests bring
// their own to see the delays asked for.
class SavePacer {
public:
    virtual ~SavePacer() = default;
    virtual void sleep_for(std::chrono::milliseconds delay) = 0;
};

SavePacer& real_time_pacer();

// Saves for ever on the calling thread; failures are reported as
// "[cookies] poll: ..." lines.
[[noreturn]] void save_forever(const shell::App& app, shell::Window main_window,
                               SavePacer& pacer = real_time_pacer());

}  // namespace fotoloom::cookies
