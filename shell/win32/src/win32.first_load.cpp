/*
 * Queues navigations while the gate holds and runs them in order once release is called or the
 * timer fires, whichever comes first. The timer callback gets only a timer id, so a static map
 * leads it back to the gate. The map holds raw pointers: an entry must go whenever its timer or
 * its gate does.
 */
#include "win32.first_load.hpp"

#include <cstdio>
#include <map>

namespace shell::win32 {

namespace {

// The gates waiting for their bound, by timer; main thread only.
std::map<UINT_PTR, FirstLoadGate*>& waiting_gates() {
    static std::map<UINT_PTR, FirstLoadGate*> gates;
    return gates;
}

}  // namespace

FirstLoadGate::FirstLoadGate(std::chrono::milliseconds bound) : holding_(bound.count() > 0), bound_(bound) {}

FirstLoadGate::~FirstLoadGate() {
    if (!timer_) return;
    KillTimer(nullptr, timer_);
    waiting_gates().erase(timer_);
}

void CALLBACK FirstLoadGate::bound_passed(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto& gates = waiting_gates();
    auto found = gates.find(timer);
    // A timer message already posted can still arrive after KillTimer; its entry is gone by then.
    if (found == gates.end()) return;
    FirstLoadGate* gate = found->second;
    gates.erase(found);
    gate->timer_ = 0;
    if (gate->holding_)
        std::fprintf(stderr, "[shell] first load held %lld ms without the cookie restore: it goes now\n",
                     static_cast<long long>(gate->bound_.count()));
    gate->release();
}

void FirstLoadGate::navigate(std::function<void()> navigation) {
    if (holding_) {
        held_.push_back(std::move(navigation));
        // The bound counts from the moment the page would have gone.
        if (!timer_) {
            timer_ = SetTimer(nullptr, 0, static_cast<UINT>(bound_.count()), bound_passed);
            if (timer_) waiting_gates()[timer_] = this;
        }
        return;
    }
    navigation();
}

void FirstLoadGate::release() {
    if (!holding_) return;
    holding_ = false;
    if (timer_) {
        KillTimer(nullptr, timer_);
        waiting_gates().erase(timer_);
        timer_ = 0;
    }
    // holding_ is already false here, so a navigation that calls navigate runs the new one at
    // once, ahead of those left in this list.
    auto held = std::move(held_);
    held_.clear();
    for (auto& navigation : held) navigation();
}

}  // namespace shell::win32
