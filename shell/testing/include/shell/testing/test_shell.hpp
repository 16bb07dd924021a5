#pragma once
// A headless, in-process shell for tests. It has a real main-thread loop
// (a thread of its own that runs dispatched work in order and ends on exit),
// keeps windows, tray icons and cookies in memory, and records what it is
// asked so that tests can read it and drive it.
//
// Every accessor returns a snapshot copy and may be called from the test
// thread; every driver runs its work on the main thread and waits for it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app.hpp"
#include "shell/backend.hpp"

namespace shell::testing {

struct WindowRecord {
    WindowOptions options;
    std::string url;  // current address
    bool visible = false;
    bool minimised = false;
    bool focused = false;
    bool always_on_top = false;
    bool destroyed = false;
    std::optional<std::uint8_t> alpha;  // last window alpha, when set
    std::vector<std::string> scripts;   // every script run, in order
    std::vector<std::string> calls;     // e.g. "show", "set_always_on_top(true)", "set_alpha(128)"
    // The profile's cookies when release_first_load came (nullopt: not yet).
    std::optional<std::vector<Cookie>> cookies_at_release;
    std::vector<std::string> local_pages;  // every page of the shell's own shown, in order
    bool showing_local_page = false;       // until the next navigation
};

struct TrayRecord {
    TrayOptions options;  // options.menu is the menu installed now
    bool visible = true;
    bool hosted = true;     // a notification area shows it (set_tray_hosted)
    int menu_installs = 1;  // the creation counts as the first
};

struct Notification {
    std::string title;
    std::string body;
    std::filesystem::path file;  // what a click shows (notify_file); empty for notify
};

struct MessageBoxRecord {
    std::string title;
    std::string text;
    BoxKind kind = BoxKind::information;
};

struct LaunchRecord {
    std::filesystem::path program;
    std::vector<std::string> args;
};

class TestShell {
public:
    TestShell();
    ~TestShell();
    TestShell(const TestShell&) = delete;
    TestShell& operator=(const TestShell&) = delete;

    // A builder whose application runs on this shell.
    Builder builder();

    // Builds an application with `config` and `args` from `builder` and runs
    // its loop (Builder::run) on the shell's main thread; returns once the
    // loop is ready and the setup hook, if any, has run.
    App start(Builder builder, Config config = {}, std::vector<std::string> args = {"fotoloom"});
    // Runs `loop` (which must run an application of this shell's, for
    // example the application's own entry point) on the shell's main thread.
    // Returns at once.
    void start_loop(std::function<int()> loop);
    // Waits for the loop to end and returns its exit status; nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits until the loop is ready (the setup hook has run); false on time-out.
    bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool running();

    // Runs `work` on the main thread and waits for it. False when the loop has ended.
    bool on_main(std::function<void()> work);
    // The desktop session ends (a signal, or the session's end on Windows):
    // the notice reaches the application on the main thread.
    void end_session();
    // The system asks whether the session may end (WM_QUERYENDSESSION).
    void query_session_end();
    // Waits until every piece of work queued on the main thread so far has run.
    void drain();

    // --- windows --------------------------------------------------------------
    std::optional<WindowRecord> window(const std::string& label);
    std::vector<std::string> window_labels();  // live windows, in creation order
    // A close request from the user; true when the window was closed.
    bool request_close(const std::string& label);
    void set_focus(const std::string& label, bool focused);
    void page_load(const std::string& label, PageLoadEvent::Kind kind, const std::string& url);
    // Delivers a download event; returns the handler's answer (and the
    // destination it chose, in `event`).
    bool download(const std::string& label, DownloadEvent& event);
    // A request of the window's web view for a new window: calls its
    // new-window handler (the shell itself never opens one).
    void new_window_request(const std::string& label, const std::string& url);
    // Whether set_alpha succeeds (a platform without translucency says no).
    void set_alpha_supported(bool supported);

    // --- page recovery ----------------------------------------------------------
    // What a web view reports of its page: its main frame could not load an
    // address, or its content process ended.
    void load_failed(const std::string& label, const LoadFailure& failure);
    void content_ended(const std::string& label, const ContentEnd& end);
    // The main frame's load of `url` turned into a download.
    void load_became_download(const std::string& label, const std::string& url);
    // The user's reload key; true when the core took it (Host::reload_requested).
    bool reload_requested(const std::string& label);
    // Whether the core has asked to watch connectivity; the platform saying
    // that the network is back (calls the watcher, when there is one).
    bool watching_connectivity();
    void connectivity_regained(const std::string& why);
    // Work queued with a delay (Backend::dispatch_after) runs on a clock of
    // the shell's own that moves only when a test moves it. The waits still
    // pending, counted from now, in the order they fall due:
    std::vector<std::chrono::milliseconds> pending_timers();
    // Moves the clock on by `span`, running on the main thread, in order,
    // every piece of work that falls due.
    void advance_clock(std::chrono::milliseconds span);

    // --- tray -----------------------------------------------------------------
    std::optional<TrayRecord> tray(const std::string& id);
    // A click on a menu item; the handler is not called for a disabled item,
    // a separator or an unknown id. True when it was called.
    bool click_menu(const std::string& tray_id, const std::string& item_id);
    void tray_icon_event(const std::string& tray_id, const TrayIconEvent& event);
    // Whether a notification area shows the icon (default: yes), as a
    // desktop without one, or one that gets one later, would say.
    void set_tray_hosted(const std::string& tray_id, bool hosted);

    // --- cookies (one store for the profile, with a web view's semantics:
    // a set replaces the cookie with the same name, domain and path; one that
    // has already expired removes it) -------------------------------------
    std::vector<Cookie> cookies();
    void put_cookie(const Cookie& cookie);  // as a page would
    void clear_cookies();
    // Makes listing cookies fail with this text (nullopt: works again).
    void fail_cookie_listing(std::optional<std::string> error);
    // Makes listings go unanswered, as when the browser process that was to
    // answer has gone (false: answered again).
    void lose_cookie_answers(bool lost);
    // Whether web views report cookie changes, as WebKitGTK's can (default:
    // no, as a web view that must be polled). Applies to later watches.
    void report_cookie_changes(bool reported);
    // How many times a web view has listed its cookies.
    int cookie_listings();
    // The engine starts the profile's cookie store afresh, holding only
    // `on_disk` (what its disk kept: no session cookie, no late change), and
    // tells the web views' store watchers, on the main thread. False once
    // the loop has ended.
    bool renew_cookie_store(std::vector<Cookie> on_disk);

    // --- paths ----------------------------------------------------------------
    void set_app_data_dir(Result<std::filesystem::path> dir);    // default: an error
    void set_local_data_dir(Result<std::filesystem::path> dir);  // default: an error
    void set_downloads_dir(Result<std::filesystem::path> dir);   // default: an error
    void set_home_dir(std::optional<std::filesystem::path> dir);
    void set_executable_path(std::filesystem::path path);

    // --- desktop services -------------------------------------------------------
    std::vector<Notification> notifications();
    void fail_notifications(bool fail);
    std::vector<std::string> opened_urls();
    std::vector<MessageBoxRecord> message_boxes();
    // The lines the start failed with (Backend::tell_start_failed).
    std::vector<std::string> start_failures();
    std::vector<LaunchRecord> launches();
    // Makes starting a program fail, as a system that refuses it does.
    void fail_launches(bool fail);
    bool autostart_enabled();
    std::vector<std::string> autostart_args();
    // The program the login entry starts: the executable path when it was written.
    std::filesystem::path autostart_program();
    // A login entry left by another copy of the program.
    void set_autostart_entry(std::filesystem::path program);
    void fail_autostart(bool fail);
    bool links_intercepted();
    bool notifications_enabled();
    // A second launch with these arguments; calls the single-instance callback.
    // False when the plugin is not registered.
    bool second_launch(std::vector<std::string> args, std::string cwd);
    void set_data_protection(
        std::shared_ptr<DataProtection> protection);  // default: none (bytes kept as they are)
    int cleanups();                                   // calls of cleanup_before_exit
    std::optional<int> terminated_with();             // the code given to terminate

    // Internals, opaque to tests.
    struct State;
    class Backend;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Backend> backend_;
};

}  // namespace shell::testing
