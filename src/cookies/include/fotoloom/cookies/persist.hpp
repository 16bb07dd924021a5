#pragma once
// Restore and save: the steps of the cookie cycle, callable from any thread
// but the main thread.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fotoloom/cookies/stored_cookie.hpp"
#include "shell/app.hpp"

namespace fotoloom::cookies {

// What restore and save share. The application uses one for the whole
// process (`process_cycle_state`); tests may bring their own.
struct CycleState {
    // True while restore hands its cookies to the web view; saves then do nothing.
    std::atomic<bool> restoring{false};
    // Guards `last_saved_fingerprint`, only for a compare-and-replace.
    std::mutex fingerprint_lock;
    std::string last_saved_fingerprint;
    // Keeps the temporary-file write and the rename of overlapping saves apart.
    std::mutex save_lock;
};

CycleState& process_cycle_state();

// The per-user application data folder joined with "cookies.json".
shell::Result<std::filesystem::path> cookie_file_path(const shell::App& app);

// The temporary sibling of the cookie file for this process: "cookies.tmp.<pid>".
std::filesystem::path temporary_cookie_file_path(const std::filesystem::path& cookie_file);

// Sets the persisted cookies into the main window's web view. True when at
// least one cookie was handed over.
shell::Result<bool> restore_cookies(const shell::App& app, shell::Window& main_window,
                                    CycleState& state = process_cycle_state());

// Lists the web view's cookies and, when the kept set changed since the last
// save or restore, writes the cookie file.
shell::Result<void> persist_cookies(const shell::App& app, shell::Window& main_window,
                                    CycleState& state = process_cycle_state());

// The save steps without the web view: the service's cookies, converted, in
// the order listed.
std::vector<StoredCookie> kept_cookies(const std::vector<shell::Cookie>& listed);

// Writes `bytes` to the temporary sibling (user-only, flushed) and renames
// it over the cookie file, holding `save_lock` for both steps.
shell::Result<void> write_cookie_file(const std::filesystem::path& cookie_file, std::string_view bytes,
                                      std::mutex& save_lock);

// One diagnostic line on standard error, written whole.
void report(std::string_view line);

}  // namespace fotoloom::cookies
