#pragma once
// Short reads of the live settings, each under the settings lock alone.

#include "tray_base/state.hpp"

namespace tray_base {

// One field of the live settings; `fallback` before init_tray_base.
template <class T>
T read_setting(const shell::App& app, T PersistedSettings::*field, T fallback) {
    auto state = app.state<TrayBaseState>();
    if (!state) return fallback;
    return state->settings->with([field](PersistedSettings& s) { return s.*field; });
}

inline bool start_minimised_setting(const shell::App& app) {
    return read_setting(app, &PersistedSettings::start_minimised, false);
}

}  // namespace tray_base
