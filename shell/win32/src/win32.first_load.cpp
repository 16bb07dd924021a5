/*
 * Queues navigations as closures and runs them in order from release(), which the timer callback
 * also calls. The timer belongs to no window, so its callback gets only an id, and a static map
 * shared by the holds leads from that id back to the object. Release, expiry and destruction each
 * drop the map entry along with the timer, so a late callback finds nothing.
 */
#include "win32.first_load.hpp"

#include <cstdio>
#include <map>

namespace shell::win32 {

namespace {

// The holds waiting for their bound, by timer; main thread only.
std::map<UINT_PTR, FirstLoadHold*>& waiting_holds() {
    static std::map<UINT_PTR, FirstLoadHold*> holds;
    return holds;
}

}  // namespace

FirstLoadHold::FirstLoadHold(std::chrono::milliseconds bound) : holding_(bound.count() > 0), bound_(bound) {}

FirstLoadHold::~FirstLoadHold() {
    if (!timer_) return;
    KillTimer(nullptr, timer_);
    waiting_holds().erase(timer_);
}

void CALLBACK FirstLoadHold::bound_passed(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto& holds = waiting_holds();
    auto found = holds.find(timer);
    if (found == holds.end()) return;
    FirstLoadHold* hold = found->second;
    holds.erase(found);
    // Zeroed before release(), which would otherwise kill and erase the same timer again.
    hold->timer_ = 0;
    if (hold->holding_)
        std::fprintf(stderr, "[shell] first load held %lld ms without the cookie restore: it goes now\n",
                     static_cast<long long>(hold->bound_.count()));
    hold->release();
}

void FirstLoadHold::navigate(std::function<void()> navigation) {
    if (holding_) {
        held_.push_back(std::move(navigation));
        // The bound counts from the moment the page would have gone.
        if (!timer_) {
            timer_ = SetTimer(nullptr, 0, static_cast<UINT>(bound_.count()), bound_passed);
            if (timer_) waiting_holds()[timer_] = this;
        }
        return;
    }
    navigation();
}

void FirstLoadHold::release() {
    if (!holding_) return;
    holding_ = false;
    if (timer_) {
        KillTimer(nullptr, timer_);
        waiting_holds().erase(timer_);
        timer_ = 0;
    }
    // Moved out first: a navigation that calls hold_again() and navigate() then appends to held_,
    // not to the vector this loop walks.
    auto held = std::move(held_);
    held_.clear();
    for (auto& navigation : held) navigation();
}

}  // namespace shell::win32
