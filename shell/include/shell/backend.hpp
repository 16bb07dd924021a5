#pragma once
// What a platform backend implements. The portable core (`App`, `Window`,
// `Tray`) forwards to these; the thread rule lives in the core, so every
// WindowImpl and TrayImpl method here is called on the main thread, except
// where a comment says otherwise.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/cookie.hpp"
#include "shell/protect.hpp"
#include "shell/result.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace shell {

// Callbacks from a backend into the core; main thread.
class Host {
public:
    virtual ~Host() = default;
    virtual void window_event(WindowImpl& window, WindowEvent& event) = 0;
    virtual void page_load(WindowImpl& window, const PageLoadEvent& event) = 0;
    // The native window is gone (after destroy, or closed for real).
    virtual void window_closed(WindowImpl& window) = 0;
};

class WindowImpl {
public:
    virtual ~WindowImpl() = default;
    virtual const std::string& label() const = 0;  // any thread
    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> set_always_on_top(bool on_top) = 0;
    virtual Result<void> native_show() = 0;
    virtual Result<void> native_hide() = 0;
    virtual bool set_alpha(std::uint8_t alpha) = 0;
    virtual Result<void> destroy() = 0;
    virtual Result<void> eval(const std::string& script) = 0;
    virtual Result<void> navigate(const std::string& url) = 0;
    // Main thread; `done` is called on the main thread with the answer.
    virtual void cookies(std::function<void(Result<std::vector<Cookie>>)> done) = 0;
    virtual void set_cookie(const Cookie& cookie) = 0;
    // Optional: from now on, calls `changed` on the main thread after each
    // change of the profile's cookies (by a page, a response or set_cookie).
    // False when the web view cannot report changes; callers then poll.
    virtual bool watch_cookies(std::function<void()> changed) {
        (void)changed;
        return false;
    }
};

class TrayImpl {
public:
    virtual ~TrayImpl() = default;
    virtual const std::string& id() const = 0;  // any thread
    virtual Result<void> set_menu(const Menu& menu) = 0;
    virtual Result<void> set_visible(bool visible) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Called once by the build, before any plugin runs.
    virtual Result<void> init(const Config& config, Host& host) = 0;

    // --- loop ---------------------------------------------------------------
    // Runs the loop on the calling thread; calls `ready` once on it when the
    // loop is ready; returns the exit status. A backend whose single-instance
    // guard hands over to a running copy returns 0 without calling `ready`.
    virtual int run(std::function<void()> ready) = 0;
    virtual bool dispatch(std::function<void()> work) = 0;  // any thread
    virtual bool on_main_thread() const = 0;                // any thread
    virtual bool spawn(std::function<void()> work) = 0;     // any thread
    virtual void exit(int code) = 0;                        // any thread
    virtual void cleanup_before_exit() = 0;
    virtual void terminate(int code) = 0;  // any thread

    // --- windows and tray (main thread) ---------------------------------------
    virtual Result<std::shared_ptr<WindowImpl>> create_window(const WindowOptions& options,
                                                             const Icon& default_icon) = 0;
    virtual Result<std::shared_ptr<TrayImpl>> create_tray(const TrayOptions& options) = 0;

    // --- platform services (any thread) ----------------------------------------
    virtual Result<std::filesystem::path> app_data_dir(const std::string& identifier) = 0;
    virtual Result<std::filesystem::path> downloads_dir() = 0;
    virtual std::optional<std::filesystem::path> home_dir() = 0;
    virtual std::filesystem::path executable_path() = 0;
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
    virtual Result<void> open_url(const std::string& url) = 0;
    // Called on the main thread.
    virtual void message_box(const std::string& title, const std::string& text) = 0;
    virtual Result<void> launch(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;

    // --- facilities the plugins switch on (before `run`) ---------------------
    // Link clicks meant for a new browsing context are handed to the
    // new-window handler instead of being followed.
    virtual void intercept_links(bool on) = 0;
    // Makes the application single-instance, keyed on the identifier; a
    // second launch calls `on_second` in the first with its arguments and
    // working directory, on the main thread.
    virtual void single_instance(
        std::function<void(std::vector<std::string> args, std::string cwd)> on_second) = 0;
    virtual Result<void> autostart_enable(const std::vector<std::string>& args) = 0;
    virtual Result<void> autostart_disable() = 0;
    virtual bool autostart_enabled() = 0;
    virtual void notifications(bool on) = 0;
    virtual DataProtection& data_protection() = 0;
};

}  // namespace shell
