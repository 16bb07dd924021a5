#pragma once
// What a platform backend implements: the whole seam between the portable
// shell core (`App`, `Window`, `Tray`, the plugins) and one desktop platform.
// README.md beside this header says how a backend is added.
//
// Threads. The core keeps the thread rule, so a backend does not repeat it:
// - every WindowImpl and TrayImpl method is called on the main thread (the
//   thread that runs `Backend::run`), except `label` and `id`;
// - Backend methods are called on the main thread unless their comment says
//   "any thread";
// - every callback a backend makes into the core (Host, the window's
//   download and new-window handlers, the tray's handlers, the
//   single-instance callback) is made on the main thread.
//
// Failures. Operations that can fail return `Result`, whose error is one line
// of text, usually the platform's own words. No exception leaves a backend.
// Window and tray operations are best effort: callers ignore their errors,
// so a backend never retries or reports them itself.

#include <chrono>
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

// Why the main frame of a web view could not load an address. Only failures
// of the network count: a page the server sent, whatever its status, loaded.
struct LoadFailure {
    enum class Reason {
        no_network,         // no network, or no route to the server
        name_not_resolved,  // the server's name could not be resolved
        refused,            // nothing accepted the connection
        connection_lost,    // the connection closed or was reset before the page came
        insecure,           // the secure connection failed (certificate or handshake)
        timed_out,          // no answer in time
        other,              // any other failure to fetch the page
    };
    std::string url;  // the address that failed
    Reason reason = Reason::other;
    std::string detail;  // the engine's own words, for the diagnostic
};

// The process that ran a web view's page has ended, taking the page with it.
struct ContentEnd {
    std::string url;     // the address the view showed, or was loading
    std::string detail;  // what ended it, in a few words: "crashed", "ran out of memory"
};

// The core, as the backend sees it. Main thread only.
class Host {
public:
    virtual ~Host() = default;
    // Close requests and focus changes of a window. For `close_requested`
    // the backend closes the window only when the event comes back without
    // `prevent_close()`; closing means what `destroy` does.
    virtual void window_event(WindowImpl& window, WindowEvent& event) = 0;
    // A page load of the window's web view: `started` when the main frame
    // begins to load an address, `finished` when it has ended, also when it
    // failed, so that every `started` is followed by one `finished`.
    virtual void page_load(WindowImpl& window, const PageLoadEvent& event) = 0;
    // The native window is gone (after `destroy`, or closed for real). The
    // core drops its handle here, which may free `window`: the backend must
    // not touch the object after this call.
    virtual void window_closed(WindowImpl& window) = 0;
    // The desktop session ends, or the system asks the program to end (see
    // Backend::run). The core starts the application's way out, which ends
    // with `exit`; the loop keeps running until then, as far as the system
    // lets it, since that way out may need it.
    virtual void session_ending() = 0;
    // The system asks whether the session may end (on Windows
    // WM_QUERYENDSESSION). It may still be called off, by another program or
    // by the user: the core saves what must outlive the process and ends
    // nothing. `session_ending` follows if the session does end.
    virtual void session_query() {}

    // Page recovery. A host that does not recover pages ignores both.
    // The main frame could not load `failure.url` (see LoadFailure); called
    // before the `finished` of that load. Not called for a load that was
    // cancelled, replaced by another or turned into a download. The backend
    // shows nothing of the engine's own error page: the core answers with
    // WindowImpl::show_local_page.
    virtual void load_failed(WindowImpl& window, const LoadFailure& failure) {
        (void)window;
        (void)failure;
    }
    // The window's page is gone with its process (crash, killed, out of
    // memory; where the engine tells, unresponsive for `recovery::hang_limit`
    // and ended by the backend). The process of some of its frames gone is
    // not reported: the backend loads those frames again itself, leaving the
    // document around them as it is.
    // The view is ready for a new load: a new process, or a new view on the
    // same profile whose calls wait until it exists. The core decides
    // whether to load `end.url` again.
    virtual void content_ended(WindowImpl& window, const ContentEnd& end) {
        (void)window;
        (void)end;
    }
    // The main frame's load of `url` turned into a download (its answer is
    // a file to save, see create_window): no page comes of it, and the
    // view stays on what it showed. Called when the engine decides so.
    virtual void load_became_download(WindowImpl& window, const std::string& url) {
        (void)window;
        (void)url;
    }
    // The user asked to load the window's page again (F5, Ctrl+R). True
    // when the core did it itself (the offline page tries the address that
    // failed); otherwise the backend reloads what the view shows.
    virtual bool reload_requested(WindowImpl& window) {
        (void)window;
        return false;
    }
};

// One top-level window holding one web view, made by Backend::create_window.
class WindowImpl {
public:
    virtual ~WindowImpl() = default;
    // The label given at creation; never changes. Any thread.
    virtual const std::string& label() const = 0;

    // Each of these fails only when the window is gone (destroyed).
    // Makes the window visible where it was, without changing its state.
    virtual Result<void> show() = 0;
    // Takes the window off the screen and the taskbar; the web view keeps
    // running.
    virtual Result<void> hide() = 0;
    // Restores a minimised window; nothing when it is not minimised.
    virtual Result<void> unminimize() = 0;
    // Shrinks the window to the desktop's taskbar or dock, where the user
    // finds it again. Only asked of a backend whose tray can be without a
    // host (TrayImpl::hosted); the others keep this.
    virtual Result<void> minimize() { return error("this platform does not minimise here"); }
    // Brings the window to the foreground and gives its web view the
    // keyboard focus, as far as the platform lets a program do that.
    virtual Result<void> set_focus() = 0;
    // Keeps the window above all others, or lets it take its normal place.
    virtual Result<void> set_always_on_top(bool on_top) = 0;
    // Translucency of the whole window, 0 (invisible) to 255 (opaque; removes
    // whatever the translucency needed). False when the platform cannot do
    // it now, so that the caller fades the page instead. Works on a hidden
    // window too and lasts until the next call.
    virtual bool set_alpha(std::uint8_t alpha) = 0;
    // Closes the window for good; calls Host::window_closed before returning
    // or later on the main thread.
    virtual Result<void> destroy() = 0;

    // Runs `script` in the current page and does not wait for it; its result
    // and its errors are dropped. A script given before the web view is
    // ready runs once it is, in call order.
    virtual Result<void> eval(const std::string& script) = 0;
    // Loads `url` in the web view, replacing the page; the load itself is
    // reported through Host::page_load.
    virtual Result<void> navigate(const std::string& url) = 0;
    // Shows `html` in place of the current page as a page of the shell's
    // own, such as the offline page. It is local content: the service's pages
    // can neither load, embed nor script it, no command of the shell is
    // offered to it, and no page load is reported for it (a link followed
    // from it is an ordinary load). `navigate` replaces it.
    virtual Result<void> show_local_page(const std::string& html) = 0;
    // Every cookie of the web view's profile, of every domain, in the store's
    // order. `done` is called exactly once, on the main thread, later or
    // before returning; with an error when the store cannot be read or the
    // window is gone.
    virtual void cookies(std::function<void(Result<std::vector<Cookie>>)> done) = 0;
    // Hands one cookie to the store, which replaces the cookie of the same
    // name, domain and path; an expiry in the past removes it. Whether the
    // store took it is not reported (at most one "[shell] ..." line).
    virtual void set_cookie(const Cookie& cookie) = 0;
    // Ends the hold of WindowOptions::hold_first_load: the held navigations
    // start once every cookie handed to set_cookie before this call is in
    // the store. Nothing when nothing is held (the bound has passed, or no
    // hold was asked for). A backend that cannot hold a load loads at once
    // and leaves this as it is.
    virtual void release_first_load() {}
    // Optional: from now on, calls `changed` on the main thread after each
    // change of the profile's cookies (by a page, a response or set_cookie).
    // False when the web view cannot report changes; callers then poll.
    virtual bool watch_cookies(std::function<void()> changed) {
        (void)changed;
        return false;
    }
    // Optional: from now on, calls `renewed` on the main thread, at once,
    // each time the engine has started the profile's cookie store afresh
    // because the process that kept it ended: the session cookies and the
    // changes not yet on disk are gone, and listings answered from then on
    // come from the new store. Navigations of the window (a reload after a
    // crash included) then wait as the first load does with
    // WindowOptions::hold_first_load, for release_first_load or the same
    // bound, where the backend can hold them. False when the web view
    // cannot tell.
    virtual bool watch_cookie_store(std::function<void()> renewed) {
        (void)renewed;
        return false;
    }
};

// One notification-area icon, made by Backend::create_tray.
class TrayImpl {
public:
    virtual ~TrayImpl() = default;
    // The id given at creation. Any thread.
    virtual const std::string& id() const = 0;
    // Replaces the whole menu; the next time it opens it shows `menu`.
    virtual Result<void> set_menu(const Menu& menu) = 0;
    // Shows or removes the icon; it keeps its menu and handlers.
    virtual Result<void> set_visible(bool visible) = 0;
    // Whether a notification area shows the icon now, so that the user can
    // reach the menu. A desktop may have none, or get one only later; a
    // platform whose notification area is always there keeps this. Any
    // thread.
    virtual bool hosted() const { return true; }
};

class Backend {
public:
    virtual ~Backend() = default;

    // Called once by Builder::build, before any plugin and before `run`
    // (possibly on another thread than the loop's). Keeps the configuration
    // and the host.
    virtual Result<void> init(const Config& config, Host& host) = 0;

    // --- loop ---------------------------------------------------------------
    // Runs the event loop on the calling thread, which is the main thread
    // from then on. Calls `ready` once on it when the loop runs (the
    // application's setup step runs there), then runs until `exit`, and
    // returns the status given to `exit`. It returns without calling `ready`:
    // 0 when the single-instance guard handed over to a running copy; a
    // non-zero status, after telling the user and writing one line to
    // standard error, when the platform lacks what the windows need.
    // While it runs, the platform's notice that the session ends or that the
    // program must end reaches Host::session_ending on the main thread (on
    // Linux SIGTERM, SIGINT and SIGHUP; on Windows WM_ENDSESSION for an end
    // that goes ahead, the only notice a program without a console gets),
    // and the question before it, where the platform asks one
    // (WM_QUERYENDSESSION), reaches Host::session_query.
    virtual int run(std::function<void()> ready) = 0;
    // Queues `work` to run on the main thread, after all work queued before
    // it, also while a modal box of the backend is open. False once the
    // loop has ended or is ending; the work is then dropped. Any thread.
    virtual bool dispatch(std::function<void()> work) = 0;
    // Queues `work` to run on the main thread once `delay` has passed (later
    // when the loop is busy). False once the loop has ended. There is no
    // cancelling: work that may have become stale checks that itself.
    virtual bool dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Whether the calling thread runs the loop. Any thread.
    virtual bool on_main_thread() const = 0;
    // Runs `work` on one of a few worker threads; false when it cannot be
    // queued. Work may block its worker for long. Any thread.
    virtual bool spawn(std::function<void()> work) = 0;
    // Ends the loop; `run` then returns `code`. Any thread.
    virtual void exit(int code) = 0;
    // Releases what must not outlive the process before `terminate` (the
    // single-instance claim, the tray icon, buffered output), so that a
    // program started next finds them free. Any thread.
    virtual void cleanup_before_exit() = 0;
    // Ends the process at once with `code`. Any thread.
    virtual void terminate(int code) = 0;

    // --- windows and tray ---------------------------------------------------
    // A new top-level window with one web view, built from `options`:
    // - the web view loads `options.url` at once, whether or not the window
    //   is visible; hidden windows stay hidden until `show`. With
    //   `hold_first_load` the web view starts at once but its navigations
    //   wait for `release_first_load`, or for the bound from the moment the
    //   first of them would have gone, whichever comes first;
    // - it keeps its profile (cookies, storage, cache) in `data_dir` when
    //   given and sends `user_agent`, when given, in every request and as
    //   navigator.userAgent;
    // - requests for a new window (script or link) never open one: the
    //   backend calls `on_new_window` with the address ("about:blank" when
    //   there is none) and drops the request. Only what the user asked for
    //   goes on: a link, or a window.open while the page's handling of a
    //   click or key runs or a few seconds after it (as browsers count it,
    //   so a page may first ask its server where to go), one window a
    //   click. A blank window the user asked for gets a view that is never
    //   shown: the first address its page gives it within
    //   `blank_window_wait` goes to `on_new_window` instead of loading;
    //   left blank, it goes at the bound and nothing is handed on;
    // - when links are intercepted (`intercept_links`), a link click meant
    //   for a new browsing context (target "_blank", Ctrl/Shift or middle
    //   click) goes to `on_new_window` too and is not followed;
    // - every download goes through `on_download`: first `requested` with
    //   the proposed destination, which the handler may replace (false
    //   cancels it); the backend then claims the chosen destination
    //   exclusively by creating the file only when no entry of that name
    //   exists, and when another download or program took the name first it
    //   asks the handler again (a few times, then it cancels with one
    //   "[shell] ..." line), so that no download ever overwrites a file it
    //   did not create: `claim_download_destination` (shell/download_claim.hpp)
    //   does all of this. It ends with exactly one `finished` event carrying
    //   the final path and whether the file is complete; one the engine
    //   leaves interrupted or stops telling of ends within a bound, as a
    //   failure. A download that fails, or is still going when the window
    //   or the program ends, leaves no file under the name it claimed (no
    //   partial file, no empty placeholder);
    // - permission requests of the pages get the answer of
    //   `page_permission_allowed` (shell/page_permissions.hpp) for their
    //   kind, never one the engine saves in the profile; the pages get no
    //   desktop services of their own (notifications, camera, location);
    // - the window's icon is `default_icon` (RGBA; may be empty).
    virtual Result<std::shared_ptr<WindowImpl>> create_window(const WindowOptions& options,
                                                              const Icon& default_icon) = 0;
    // A notification-area icon with `options.icon`, tooltip and menu. A
    // right click opens the menu (a left click too with
    // `menu_on_left_click`); choosing an enabled item calls `on_menu` with
    // its id, after the menu has closed; clicks on the icon itself go to
    // `on_icon`. The icon survives a restart of the desktop's taskbar. No
    // visible notification area is not an error: the icon then appears
    // when one does, or never.
    virtual Result<std::shared_ptr<TrayImpl>> create_tray(const TrayOptions& options) = 0;

    // --- platform services (any thread) ------------------------------------------
    // The folder of the application's own data (its settings, the session)
    // joined with `identifier`; not created. On Windows the local
    // application data folder, never the roaming one, which may be a share
    // that is offline at login; on Linux $XDG_DATA_HOME. An error when the
    // platform names no such folder.
    virtual Result<std::filesystem::path> app_data_dir(const std::string& identifier) = 0;
    // The user's folder for this computer's own state, which never roams
    // (the local application data folder on Windows, $XDG_STATE_HOME or
    // ~/.local/state on Linux), joined with `identifier`; not created.
    virtual Result<std::filesystem::path> local_data_dir(const std::string& identifier) = 0;
    // The user's Downloads folder as the platform names it. Windows creates
    // it when it is missing; one that cannot be had is still given, by its
    // name, so that downloads fail naming it instead of going elsewhere.
    virtual Result<std::filesystem::path> downloads_dir() = 0;
    // The user's home (profile) folder, when the environment names one.
    virtual std::optional<std::filesystem::path> home_dir() = 0;
    // The running program's file; empty when it cannot be told.
    virtual std::filesystem::path executable_path() = 0;
    // The file mask the user started this process with, where the process
    // itself keeps a stricter one (Linux: its files are private); what a
    // program started for the user is given. Nothing where masks do not apply.
    virtual std::optional<unsigned> user_file_mask() { return std::nullopt; }
    // A desktop notification with the application's name and icon. Never
    // blocks the main thread for long; an error when it could not be shown
    // (it may also be dropped silently by the desktop).
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
    // As `notify`, about a file the application saved: a click on the
    // notification opens the file's folder with the file selected, in the
    // desktop's file manager. Where the click cannot be heard, a plain
    // notification.
    virtual Result<void> notify_file(const std::string& title, const std::string& body,
                                     const std::filesystem::path& file) {
        (void)file;
        return notify(title, body);
    }
    // Opens `url` with the system's default handler. The core hands over
    // only addresses `opener_allows` accepts; a backend whose system call
    // could run programs checks again and refuses the rest.
    virtual Result<void> open_url(const std::string& url) = 0;
    // A box with one OK button and the icon of its kind, no owner window.
    // Main thread. The main thread's queued work and events keep running
    // while it is open; the call may return before or after the user closes
    // it. A box still open from an earlier call is closed first: the user
    // sees one at a time.
    virtual void message_box(const std::string& title, const std::string& text, BoxKind kind) = 0;
    // The start has failed for the reason `line`, already written to
    // standard error. Where a program may have no console to show that line
    // (Windows), the user is told in an error box, and the call returns once
    // it is closed; not when the backend has told them itself (the missing
    // web view runtime). Any thread, with or without a running loop.
    virtual void tell_start_failed(const std::string& line) = 0;
    // Starts `program` detached from this process, so that it outlives it.
    // On Linux each element of `args` is one argument. On Windows, where a
    // program reads its own command line, the elements are joined with
    // single spaces as they are: the caller quotes them (see
    // tray_base::updater::quote_windows_arg). An error when it cannot start.
    virtual Result<void> launch(const std::filesystem::path& program,
                                const std::vector<std::string>& args) = 0;

    // --- facilities of the plugins ------------------------------------------------
    // intercept_links, single_instance and notifications are switched on by
    // the plugins from Builder::build, before `run`; the start-at-login
    // calls come later, from the main thread.
    // Link clicks meant for a new browsing context go to the new-window
    // handler instead of being followed (see create_window).
    virtual void intercept_links(bool on) = 0;
    // Makes the application single-instance for the current user, keyed on
    // the configuration's identifier. In `run`, a launch that finds a
    // running copy hands it its arguments (the program path first) and its
    // working directory, lets it take the foreground, and returns 0 without
    // calling `ready`; the running copy calls `on_second` with them.
    virtual void single_instance(
        std::function<void(std::vector<std::string> args, std::string cwd)> on_second) = 0;
    // Start at login: a per-user login entry named after the product that
    // starts `executable_path()` followed by `args`; written whole (never
    // left half-written), replacing an earlier one.
    virtual Result<void> autostart_enable(const std::vector<std::string>& args) = 0;
    // Removes the entry; no entry is not an error.
    virtual Result<void> autostart_disable() = 0;
    virtual bool autostart_enabled() = 0;
    // Prepares `notify`; without it `notify` may still work.
    virtual void notifications(bool on) = 0;
    // The per-user protection of files such as the cookie file, made once by
    // `make_app_protection` (shell/protection/app_protection.hpp); the testing
    // shell hands out its own. Any thread; its own operations run off the
    // main thread.
    virtual DataProtection& data_protection() = 0;

    // --- page recovery --------------------------------------------------------------
    // From now on, calls `regained` on the main thread, with a few words
    // naming the moment ("the network is back", "resumed from sleep"), each
    // time the platform says that a page that could not load is worth
    // trying again at once: a network connection came up, or the computer
    // woke from sleep. Called once, by the core, when a page first fails, so
    // that a client that never goes offline never watches. What a platform
    // cannot tell, it leaves out.
    virtual void watch_connectivity(std::function<void(const std::string& why)> regained) = 0;
};

}  // namespace shell
