#pragma once
// Holds a web view's navigations from its start until the first load is
// released, or until a bound has passed since the first navigation came
// (WindowOptions::hold_first_load). The web content runs each navigation
// through the hold; everything runs on the main thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <vector>

namespace shell::win32 {

class FirstLoadHold {
public:
    // Holds from now on when `bound` is positive; the held navigations go
    // by themselves once it has passed since the first of them came (a
    // timer of the main thread's loop).
    explicit FirstLoadHold(std::chrono::milliseconds bound);
    ~FirstLoadHold();
    FirstLoadHold(const FirstLoadHold&) = delete;
    FirstLoadHold& operator=(const FirstLoadHold&) = delete;

    bool holding() const { return holding_; }
    // Runs `navigation` now, or when the hold ends, after those before it.
    void navigate(std::function<void()> navigation);
    // Ends the hold: the held navigations run, in order.
    void release();
    // Holds again from now on, with the same bound, as at the start (a view
    // rebuilt on a cookie store that must first get the session back).
    void hold_again() { holding_ = bound_.count() > 0; }

private:
    static void CALLBACK bound_passed(HWND, UINT, UINT_PTR timer, DWORD);

    bool holding_ = false;
    UINT_PTR timer_ = 0;
    std::chrono::milliseconds bound_{0};
    std::vector<std::function<void()>> held_;
};

}  // namespace shell::win32
