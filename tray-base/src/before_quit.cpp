/*
 * Keeps one hook in the shared state and runs it on a thread of its own, while the caller waits at
 * most before_quit_wait for it to return.
 */
#include "tray_base/before_quit.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "shell/thread.hpp"
#include "tray_base/state.hpp"

namespace tray_base {

void set_before_quit_hook(const shell::App& app, BeforeQuitHook hook) {
    auto state = app.state<TrayBaseState>();
    if (!state) return;
    state->before_quit_hook->with([&](std::optional<BeforeQuitHook>& slot) { slot = std::move(hook); });
}

void run_before_quit_hook(const shell::App& app, bool take) {
    auto state = app.state<TrayBaseState>();
    if (!state) return;
    std::optional<BeforeQuitHook> hook =
        state->before_quit_hook->with([take](std::optional<BeforeQuitHook>& slot) {
            // A copy leaves the hook in place: the session-end save runs it this way, and a later
            // quit can still take it.
            if (!take) return slot;
            std::optional<BeforeQuitHook> taken = std::move(slot);
            // A moved-from optional still counts as holding a value; only the reset makes a second
            // take find nothing.
            slot.reset();
            return taken;
        });
    if (!hook || !*hook) return;

    // Shared with the thread, because after a time-out the hook may finish when this function has
    // already returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    auto started = shell::start_thread("before-quit", [hook = std::move(*hook), done] {
        hook();
        done->set_value();
    });
    if (!started) return;
    // On time-out the hook thread is left running on its own.
    finished.wait_for(before_quit_wait);
}

}  // namespace tray_base
