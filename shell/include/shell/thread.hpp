#pragma once
// Threads. Each module that needs a thread starts it through here, so that
// every thread carries the name the application gives it.

#include <cstddef>
#include <functional>
#include <string>

#include "shell/result.hpp"

namespace shell {

// Starts a detached thread named `name` (empty: unnamed). The error text is
// the system's when the thread cannot be started.
Result<void> start_thread(const std::string& name, std::function<void()> body);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it.
Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body);

// The calling thread's name as the system records it.
std::string current_thread_name();

}  // namespace shell
