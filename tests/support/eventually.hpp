#pragma once
// Waiting on what a test observes, with a generous upper bound in place of a
// fixed sleep: a busy machine only makes the wait longer.

#include <chrono>
#include <thread>

namespace test_support {

// Polls `condition` every `interval` until it holds; false once `timeout`
// has passed without it.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

}  // namespace test_support
