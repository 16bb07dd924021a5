#pragma once
// Operations that may only run after init_tray_base stop the process when
// the state is missing: that is a fault in the caller, not a user error.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "shell/app.hpp"

namespace tray_base {

template <class T>
std::shared_ptr<T> required_state(const shell::App& app, const char* what) {
    auto state = app.state<T>();
    if (!state) {
        std::fprintf(stderr, "[tray] %s is not registered\n", what);
        std::abort();
    }
    return state;
}

}  // namespace tray_base
