// The windows the pages ask for: none is ever opened. What the user asked
// for goes to the window's handler; a blank window gets a view that is never
// shown, whose first address goes to the handler instead of loading.

#include <chrono>
#include <memory>
#include <optional>

#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

constexpr const wchar_t* blank_window_class = L"FotoloomBlankWindow";

bool blank(const std::string& url) { return url.empty() || url == "about:blank"; }

HWND make_hidden_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = blank_window_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    return CreateWindowExW(WS_EX_TOOLWINDOW, blank_window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

// A blank window the user asked for (the usual way round popup blockers:
// the window on the click, its address once a request has answered). The
// page gets a view of the same profile in a window that is never shown; the
// first address it gives it goes to the handler and is not loaded; then, or
// at the bound, the view goes. The request waits for the view through its
// deferral, as the runtime lets it.
class BlankWindow : public std::enable_shared_from_this<BlankWindow> {
public:
    BlankWindow(NewWindowHandler handler, Later later)
        : handler_(std::move(handler)), later_(std::move(later)) {}

    void open(ICoreWebView2Environment* environment, ICoreWebView2NewWindowRequestedEventArgs* args);

private:
    HRESULT created(HRESULT hr, ICoreWebView2Controller* controller);
    void starting(ICoreWebView2NavigationStartingEventArgs* args);
    // Answers the request: with the view when there is one, else with none.
    void answer(ICoreWebView2* view);
    void close();

    NewWindowHandler handler_;
    Later later_;
    HWND hwnd_ = nullptr;
    Com<ICoreWebView2NewWindowRequestedEventArgs> args_;
    Com<ICoreWebView2Deferral> deferral_;
    Com<ICoreWebView2Controller> controller_;
    bool done_ = false;
};

void BlankWindow::open(ICoreWebView2Environment* environment,
                       ICoreWebView2NewWindowRequestedEventArgs* args) {
    args->AddRef();
    args_ = Com<ICoreWebView2NewWindowRequestedEventArgs>(args);
    hwnd_ = make_hidden_window();
    if (!hwnd_ || FAILED(args->GetDeferral(deferral_.put()))) return close();
    auto self = shared_from_this();
    auto completed = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>(
        [self](HRESULT hr, ICoreWebView2Controller* c) { return self->created(hr, c); });
    if (FAILED(environment->CreateCoreWebView2Controller(hwnd_, completed.get()))) {
        answer(nullptr);
        close();
        return;
    }
    later_(blank_window_wait, [self] { self->close(); });
}

HRESULT BlankWindow::created(HRESULT hr, ICoreWebView2Controller* controller) {
    Com<ICoreWebView2> view;
    if (SUCCEEDED(hr) && controller && !done_) {
        controller->AddRef();
        controller_ = Com<ICoreWebView2Controller>(controller);
        controller_->put_IsVisible(FALSE);
        controller_->get_CoreWebView2(view.put());
    }
    if (!view) {
        answer(nullptr);
        close();
        return S_OK;
    }
    auto self = shared_from_this();
    auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler,
                                 IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
        [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            self->starting(args);
            return S_OK;
        });
    EventRegistrationToken token{};
    view->add_NavigationStarting(starting.get(), &token);
    answer(view.get());
    return S_OK;
}

// The address goes to the handler after the event has returned, as every
// new window's does.
void BlankWindow::starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string url = take_string(uri);
    if (blank(url)) return;
    args->put_Cancel(TRUE);
    if (done_) return;
    auto self = shared_from_this();
    later_(std::chrono::milliseconds(0), [self, url] {
        if (self->handler_) self->handler_(url);
        self->close();
    });
    done_ = true;
}

void BlankWindow::answer(ICoreWebView2* view) {
    if (!args_) return;
    if (view) args_->put_NewWindow(view);
    args_->put_Handled(TRUE);
    if (deferral_) deferral_->Complete();
    deferral_.reset();
    args_.reset();
}

void BlankWindow::close() {
    done_ = true;
    answer(nullptr);
    if (controller_) controller_->Close();
    controller_.reset();
    if (hwnd_) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
}

// The runtime calls every window.open of a click's handler the user's
// (IsUserInitiated), however many the page makes: the requests of one
// click come together, and only the first of them goes on. A person's next
// click on a link comes later than that.
class OneWindowAClick {
public:
    static constexpr std::chrono::milliseconds span{1000};
    bool take(std::chrono::steady_clock::time_point now) {
        if (last_ && now - *last_ < span) return false;
        last_ = now;
        return true;
    }

private:
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace

// Scripts, target "_blank" links and Ctrl/Shift/middle clicks all arrive
// here, so the intercepted link clicks need nothing of their own. Only what
// the user asked for goes on: a page's own window.open, without a click,
// opens nothing (the runtime tells, as the browser counts a click). The
// handler (which starts the default browser) runs after WebView2's event
// has returned.
// WebView2 reports a window.open made while one of the host's scripts runs
// as the user's, even from a page's timer (WebView2Feedback #3255); the
// host runs scripts to deliver its events, so none of those counts.
void watch_new_windows(ICoreWebView2* view, Com<ICoreWebView2Environment> environment,
                       NewWindowHandler handler, Later later, std::function<bool()> own_script_running) {
    auto clicks = std::make_shared<OneWindowAClick>();
    auto requested = make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                                  IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NewWindowRequestedEventArgs*>(
        [environment, handler, later, clicks, own_script_running](
            ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            const std::string url = take_string(uri);
            BOOL by_user = FALSE;
            args->get_IsUserInitiated(&by_user);
            if (own_script_running && own_script_running()) by_user = FALSE;
            by_user = by_user && clicks->take(std::chrono::steady_clock::now());
            if (by_user && blank(url) && environment) {
                std::make_shared<BlankWindow>(handler, later)->open(environment.get(), args);
                return S_OK;
            }
            // Handled without a new view: WebView2 opens no window.
            args->put_Handled(TRUE);
            if (!handler || !by_user) return S_OK;
            later(std::chrono::milliseconds(0), [handler, url] { handler(url); });
            return S_OK;
        });
    EventRegistrationToken token{};
    view->add_NewWindowRequested(requested.get(), &token);
}

}  // namespace shell::win32
