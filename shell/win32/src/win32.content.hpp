#pragma once
// What a window shows: the web view (WebView2). The window owns its content
// and hands it the window's options; everything runs on the main thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.hpp"

namespace shell::win32 {

// How content reports back to its window (see Host in shell/backend.hpp).
struct ContentEvents {
    std::function<void(const PageLoadEvent&)> page_load;
    // A main-frame load that failed for the network; before its `finished`.
    std::function<void(const LoadFailure&)> load_failed;
    // The page went with its process; the content is ready for a new load.
    std::function<void(const ContentEnd&)> content_ended;
    // The top document's address changed (a new document, or the page's
    // own history.pushState); the shell's own page is at no address of the web.
    std::function<void(const std::string& url)> address_changed;
};

class WebContent {
public:
    virtual ~WebContent() = default;
    // The content fills `bounds` of its parent window.
    virtual void resize(const RECT& bounds) = 0;
    // Whether the window shows the content: hidden or minimised, the view
    // stops rendering and its page knows it is not seen.
    virtual void set_visible(bool visible) = 0;
    // The window moved: the view's pop-ups (drop-downs, input method
    // windows) follow it.
    virtual void parent_moved() = 0;
    virtual void focus() = 0;
    virtual void navigate(const std::string& url) = 0;
    // A page of the shell's own in place of the current one; no page load is
    // reported for it.
    virtual void show_local_page(const std::string& html) = 0;
    virtual void eval(const std::string& script) = 0;
    virtual void cookies(std::function<void(Result<std::vector<Cookie>>)> done) = 0;
    virtual void set_cookie(const Cookie& cookie) = 0;
    // The held first load goes once the cookies set before are in the
    // store (WindowImpl::release_first_load).
    virtual void release_first_load() = 0;
    // See WindowImpl::watch_cookie_store.
    virtual bool watch_cookie_store(std::function<void()> renewed) = 0;
    // Releases the content before its window goes.
    virtual void close() = 0;
};

// How long a download is waited for.
struct DownloadBounds {
    // How often a download's state is read, besides its events (WebView2
    // may never raise StateChanged: WebView2Feedback #1304, #4435), and a
    // download left interrupted is resumed.
    std::chrono::milliseconds check_every{std::chrono::seconds(5)};
    // How long a download may stay interrupted, or resumed without a byte,
    // before it is given up: enough for a network that comes back, short
    // enough that a user still waiting hears of it.
    std::chrono::milliseconds interrupted_for{std::chrono::seconds(60)};
    // How long a download may go without a byte or a change of state.
    std::chrono::milliseconds silent_for{std::chrono::minutes(5)};
};

struct ContentSettings {
    WindowOptions options;
    bool intercept_links = false;
    std::string product_name;  // names the application in the runtime box
    // Runs work on the main thread after `delay`, at the earliest once the
    // current message is handled: what must not run inside an event of the
    // web view, and what waits.
    std::function<void(std::chrono::milliseconds delay, std::function<void()>)> later;
    DownloadBounds download_bounds;
};

// Starts the content in `parent`; it loads `settings.options.url` as soon
// as it can, or as soon as the first load is released when it is held.
// Without a WebView2 runtime on the machine it tells the user
// (`tell_runtime_missing`) and fails. A view the runtime then cannot build
// leaves the content without one: the user is told (`tell_view_failed`)
// and the calls get the failure.
Result<std::unique_ptr<WebContent>> make_web_content(HWND parent, ContentSettings settings,
                                                     ContentEvents events);

// Whether the WebView2 runtime is installed; the error says what is missing.
Result<void> check_web_runtime();

// A box telling the user that the runtime is needed and where to get it;
// returns when the user has closed it.
void tell_runtime_missing(const std::string& product_name);

// A box telling the user that the web view could not be made, and why
// (`failure`); returns when the user has closed it.
void tell_view_failed(const std::string& product_name, const std::string& failure);

}  // namespace shell::win32
