#pragma once
// The tray base's state under the shell's management, the quitting flag and
// the before-quit hook slot (setup.hpp registers them, before_quit.hpp runs
// the hook).

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tray_base/config.hpp"
#include "tray_base/settings.hpp"

namespace tray_base {

// A value behind its own non-reentrant lock. `with` holds the lock only
// while `f` runs, and no `f` takes another lock, so two locks are never held
// together and no order between them is needed. Most holders only copy a
// value; a settings toggle also writes the settings file under the lock, so
// that two toggles reach the file in the order they were made.
template <class T>
class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}

    template <class F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    T copy() {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    std::mutex mutex_;
    T value_;
};

// Created by init_tray_base and registered for the life of the process.
// The plain fields are set there and only read afterwards; the settings and
// the before-quit hook change later, each behind its own lock, and
// close_hint_shown is atomic. The extra items are only copied after setup.
struct TrayBaseState {
    std::string app_name;
    std::filesystem::path settings_path;
    std::string main_window_label;
    std::shared_ptr<Locked<PersistedSettings>> settings;
    // The settings file could not be read at start: it is read again before
    // the settings are first written, and never written over while it
    // cannot be read. Changed only under the settings lock.
    std::atomic<bool> settings_file_unread{false};
    std::map<std::string, nlohmann::json> default_settings;
    std::shared_ptr<Locked<std::vector<ExtraMenuItem>>> extra_items;
    std::shared_ptr<Locked<std::optional<BeforeQuitHook>>> before_quit_hook;
    bool include_hide_item = true;
    bool include_always_on_top_item = true;
    bool show_on_startup = true;
    // Whether the hint of the first close to the tray has been shown, in this
    // start or an earlier one (hint_close_to_tray).
    std::atomic<bool> close_hint_shown{false};
};

// True once a quit or an update installation is under way; while it is, a
// close request on the main window is no longer turned into hiding it.
struct QuittingFlag {
    std::atomic<bool> value{false};
};

}  // namespace tray_base
