#pragma once
// Windows with one web view each.
//
// Thread rule: every operation may be called from any thread. Called on the
// main thread it runs at once; called elsewhere it is dispatched to the main
// thread and not awaited (the result then only says whether the work was
// handed over). The exceptions are `label` (immutable) and the cookie
// operations, documented below.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/cookie.hpp"
#include "shell/result.hpp"

namespace shell {

class Core;
class WindowImpl;
class Window;

// Who started a download, as far as the web view tells.
struct DownloadOrigin {
    // Whether the backend tells the fields below at all; one whose engine
    // does not leaves it false.
    bool told = false;
    // The address of the document that started it (its frame's, not the
    // window's), or empty when the web view does not say.
    std::string initiator;
    // The user clicked or typed in the web view just before, and this is
    // the first download since: one input starts one download.
    bool user_gesture = false;
    // Which page the window showed: a number that changes when the user
    // brings up another one, never when a page reloads itself.
    std::uint64_t page = 0;
};

struct DownloadEvent {
    enum class Kind { requested, finished };
    Kind kind = Kind::requested;
    std::string url;
    // requested: who started it.
    DownloadOrigin origin;
    // requested: the destination the web view proposes; the handler may replace it.
    std::filesystem::path destination;
    // finished: the final file path, when there is one, and whether it succeeded.
    std::optional<std::filesystem::path> final_path;
    bool success = false;
    // finished without success: the cause in a few plain words, as the web
    // view gives it ("the disk is full"); empty when it gives none.
    std::string reason;
};
// Called on the main thread; answering false cancels a requested download.
using DownloadHandler = std::function<bool(DownloadEvent&)>;

// Called on the main thread with the requested address for every request to
// open a new window (script or link), and, where the engine hands such
// addresses to other programs itself (Windows), for every address of a
// scheme that another program handles. The shell never opens a second
// window nor launches a program: the handler decides where the address goes,
// if anywhere.
using NewWindowHandler = std::function<void(const std::string& url)>;

// How long a blank window that the user asked for waits for the address its
// page gives it (the usual way round popup blockers: open the window on the
// click, set its address once a request has answered). Long enough for a
// slow request; short enough that an address set much later, which the
// user no longer connects with the click, opens nothing.
inline constexpr std::chrono::seconds blank_window_wait{10};

struct WindowOptions {
    std::string label;
    std::string url;  // an external address
    std::string title;
    double width = 800;
    double height = 600;
    bool resizable = true;
    bool visible = true;
    std::optional<std::filesystem::path> data_dir;  // the web view's profile folder
    std::optional<std::string> user_agent;
    DownloadHandler on_download;
    NewWindowHandler on_new_window;
    // When positive, the web view starts at once but the request for `url`
    // (and any navigation asked for meanwhile) waits for
    // Window::release_first_load, at most this long from the moment it
    // would have gone.
    std::chrono::milliseconds hold_first_load{0};
};

struct WindowEvent {
    // quit_requested: the user asked the whole program to quit from the
    // window (Ctrl+Q), where the platform has such a key.
    enum class Kind { close_requested, focus_changed, moved, resized, destroyed, quit_requested };
    Kind kind = Kind::close_requested;
    bool focused = false;  // focus_changed: the new state

    // close_requested: keep the window open.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    bool close_prevented_ = false;
};

struct PageLoadEvent {
    enum class Kind { started, finished };
    Kind kind = Kind::finished;
    std::string url;
};

// A copyable handle to a window and its web view.
class Window {
public:
    Window() = default;
    Window(std::shared_ptr<Core> core, std::shared_ptr<WindowImpl> impl)
        : core_(std::move(core)), impl_(std::move(impl)) {}

    bool valid() const { return impl_ != nullptr; }
    const std::string& label() const;
    bool operator==(const Window& other) const { return impl_ == other.impl_; }

    // Visible where it was / off the screen and the taskbar.
    Result<void> show();
    Result<void> hide();
    // Restores the window when it is minimised.
    Result<void> unminimize();
    // Down to the taskbar or dock (WindowImpl::minimize).
    Result<void> minimize();
    // Brings the window to the foreground with the keyboard focus.
    Result<void> set_focus();
    Result<void> set_always_on_top(bool on_top);
    // Window-level translucency, alpha 0..255 (255 removes it). False when the
    // platform cannot do it now, so that callers can fall back to the page.
    bool set_alpha(std::uint8_t alpha);
    Result<void> destroy();
    Result<void> eval(const std::string& script);
    Result<void> navigate(const std::string& url);

    // How long `cookies` and `watch_cookies` wait for the web view's answer.
    // A live store answers in milliseconds; a browser process that ends
    // while it lists may lose the answer for good.
    static constexpr std::chrono::seconds cookie_answer_bound{10};

    // Every cookie of the web view's profile, in the store's order. Blocks the
    // calling thread until the main thread answers, at most
    // `cookie_answer_bound` (then an error that says so); refused on the main
    // thread itself (it would wait for itself).
    Result<std::vector<Cookie>> cookies() const;
    // Queues one cookie to be set by the main thread, in call order; not
    // awaited. An error when the event loop has ended.
    Result<void> set_cookie(const Cookie& cookie);
    // Lets a held first load go (see WindowOptions::hold_first_load) once the
    // store holds every cookie queued by set_cookie before this call. Not
    // awaited; nothing when no load is held. An error when the event loop
    // has ended.
    Result<void> release_first_load();
    // Calls `changed` on the main thread after each later change of the
    // profile's cookies. False when this web view cannot report changes (the
    // caller then has to poll), the event loop has ended or gave no answer
    // in time. Waits for the main thread like `cookies`, and like it is
    // refused on the main thread.
    bool watch_cookies(std::function<void()> changed);
    // Calls `renewed` on the main thread each time the engine starts the
    // profile's cookie store afresh (see WindowImpl::watch_cookie_store).
    // False when this web view cannot tell, or gave no answer in time;
    // waits and is refused like `watch_cookies`.
    bool watch_cookie_store(std::function<void()> renewed);

    WindowImpl* impl() const { return impl_.get(); }

private:
    std::shared_ptr<Core> core_;
    std::shared_ptr<WindowImpl> impl_;
};

}  // namespace shell
