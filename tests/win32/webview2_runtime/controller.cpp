/*
 * Creates web view controllers on request and runs each one until it closes, logging the main
 * steps. A request is held in a Creation, which finishes later from the environment's UI thread or
 * early when the parent window dies, and whichever comes first calls the handler. The resulting
 * Controller owns a child window and a view. Its interface calls first check the thread, and apart
 * from Close they are refused once it has closed. Every way of closing leads through shut, which
 * the closed_ flag keeps to one run.
 */
#include "controller.hpp"

#include <commctrl.h>

#include <map>
#include <memory>

#include "profile_cookies.hpp"
#include "view.hpp"

namespace standin {

namespace {

constexpr const wchar_t* view_window_class = L"WebView2StandInView";

HRESULT invalid_state() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

std::string rect_text(const RECT& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

// The window starts with no size, so it takes up no room until put_Bounds places it. WS_VISIBLE
// agrees with the controller's initial visible_ of true. When the parent is not a valid window the
// creation fails and the result is null.
HWND make_view_window(HWND parent) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = view_window_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    return CreateWindowExW(0, view_window_class, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0,
                           parent, nullptr, wc.hInstance, nullptr);
}

// One controller creation. It completes once: by the runtime, or with
// E_ABORT when its parent window is destroyed first. The runtime tells the
// parent's end from the parent's own WM_NCDESTROY, before DestroyWindow has
// returned (WebView2Feedback #2384); the watch runs ahead of the parent's
// window procedure, as a subclass put on it later does.
struct Creation : std::enable_shared_from_this<Creation> {
    Creation(Environment& e, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler, HWND p)
        : environment(&e), done(handler), parent(p) {}

    void watch_parent();
    void complete(HRESULT result);
    static LRESULT CALLBACK parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                        DWORD_PTR data);

    Ref<Environment> environment;
    Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
    HWND parent;
    bool completed = false;
    // The subclass's own reference, while the watch is on.
    std::shared_ptr<Creation>* watching = nullptr;
};

void Creation::watch_parent() {
    // This heap copy keeps the object alive while the parent's subclass knows it only by its bare
    // address. It is a reference from the object to itself, so complete has to delete it or the
    // object would never be freed.
    watching = new std::shared_ptr<Creation>(shared_from_this());
    // Using the address as the id gives each creation pending on the same parent a subclass of its
    // own. If the call fails, the extra reference is freed and the creation goes on unwatched,
    // leaving complete to test the parent itself.
    if (!SetWindowSubclass(parent, parent_proc, reinterpret_cast<UINT_PTR>(this), 0)) {
        delete std::exchange(watching, nullptr);
    }
}

void Creation::complete(HRESULT result) {
    // The posted completion and parent_proc can both arrive here. The flag is set before anything
    // else, so a second arrival, even one from inside the handler, returns without another Invoke.
    if (std::exchange(completed, true)) return;
    // Deleting the watch's reference below may drop the last one held elsewhere, and the members
    // are still used after that.
    auto keep = shared_from_this();
    if (watching) {
        RemoveWindowSubclass(parent, parent_proc, reinterpret_cast<UINT_PTR>(this));
        delete std::exchange(watching, nullptr);
    }
    // Catches a parent that is gone without the watch having seen it, such as a handle that never
    // was a window. A failure passed in stays as it is.
    if (SUCCEEDED(result) && !IsWindow(parent)) result = E_ABORT;
    if (FAILED(result)) {
        Runtime::get().log("controller-failed " + hex(result));
        done->Invoke(result, nullptr);
        return;
    }
    // This reference ends with the function, so the handler must take its own to keep the
    // controller open.
    auto controller = Ref<Controller>::adopt(new Controller(*environment, parent));
    Runtime::get().log("controller-created");
    done->Invoke(S_OK, controller.get());
}

LRESULT CALLBACK Creation::parent_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR id,
                                       DWORD_PTR) {
    if (message == WM_NCDESTROY) {
        Runtime::get().log("parent-destroyed");
        reinterpret_cast<Creation*>(id)->complete(E_ABORT);
    }
    // The Creation may be freed by now, so only the message's own arguments are used here. Passing
    // the message on lets the rest of the subclass chain and the window procedure see it.
    return DefSubclassProc(hwnd, message, wparam, lparam);
}

}  // namespace

// --- Environment ----------------------------------------------------------

// The browser process starts on the profile the folder holds on disk.
Environment::Environment(UiThread& thread, std::wstring data_folder)
    : thread_(thread), data_folder_(std::move(data_folder)) {
    profile_cookies(data_folder_);
    start_profile_writer(thread_);
}

CookieStore& Environment::cookies() { return profile_cookies(data_folder_); }

std::map<std::pair<std::string, int>, COREWEBVIEW2_PERMISSION_STATE>& Environment::saved_permissions_of(
    const std::wstring& data_folder) {
    // Allocated once and never deleted, so the states outlast each Environment and are shared by
    // those with the same folder string. A new folder gets an empty map, and references handed out
    // earlier stay valid as folders are added.
    static auto* profiles =
        new std::map<std::wstring, std::map<std::pair<std::string, int>, COREWEBVIEW2_PERMISSION_STATE>>();
    return (*profiles)[data_folder];
}

HRESULT Environment::get_BrowserVersionString(LPWSTR* version) { return co_string(browser_version, version); }

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (HRESULT hr = check_thread(thread_, "CreateCoreWebView2Controller"); FAILED(hr)) return hr;
    if (!handler) return E_INVALIDARG;
    Runtime& runtime = Runtime::get();
    runtime.log("controller-requested");
    auto creation = std::make_shared<Creation>(*this, handler, parent);
    creation->watch_parent();
    auto complete = [creation](HRESULT result) { creation->complete(result); };
    if (runtime.choices().hold_creation) {
        UiThread* thread = &thread_;
        // Nothing completes until the stored function is called with a result. It posts rather
        // than completing directly, so the handler still runs from the environment's thread.
        runtime.held_controllers().push_back(
            [thread, complete](HRESULT result) { thread->post([complete, result] { complete(result); }); });
    } else {
        // The result is read at request time; a choice changed before the post runs does not
        // affect this creation.
        const HRESULT result = runtime.choices().controller_result;
        thread_.post([complete, result] { complete(result); });
    }
    return S_OK;
}

// --- Controller -----------------------------------------------------------

Controller::Controller(Environment& environment, HWND parent)
    : environment_(&environment), parent_(parent), window_(make_view_window(parent)) {
    // Made in the body, after the initialisers, so the view is given a controller that already has
    // its window.
    view_ = Ref<View>::adopt(new View(*this, environment));
    Runtime::get().add(this);
}

Controller::~Controller() {
    // The last reference is gone: the view closes, as after Close.
    if (!closed_) shut("implicitly");
    // The view can outlive the controller, since get_CoreWebView2 hands out references to it, so
    // it is told that the controller is going.
    view_->detach();
}

void Controller::shut(const char* why, bool orderly) {
    // Set first, so that a call coming back in while the view or window goes down is already
    // refused.
    closed_ = true;
    // A view closed in order lets the browser write its profile; a browser
    // process that failed wrote nothing more.
    if (orderly) write_profiles();
    view_->close();
    // Windows lets only the thread that created a window destroy it, and the last reference may be
    // released on another thread.
    if (window_ && thread().here()) DestroyWindow(window_);
    window_ = nullptr;
    Runtime::get().remove(this);
    Runtime::get().log(std::string("closed ") + why);
}

void Controller::browser_exited() {
    if (!closed_) shut("by the browser process", false);
}

// The thread is checked before closed_, so a call from the wrong thread gets the thread error even
// on a closed controller.
HRESULT Controller::usable(const char* method) const {
    if (HRESULT hr = check_thread(thread(), method); FAILED(hr)) return hr;
    if (closed_) {
        Runtime::get().log(std::string("refused after close: ") + method);
        return invalid_state();
    }
    return S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* visible) {
    if (HRESULT hr = usable("get_IsVisible"); FAILED(hr)) return hr;
    if (!visible) return E_POINTER;
    *visible = visible_;
    return S_OK;
}

HRESULT Controller::put_IsVisible(BOOL visible) {
    if (HRESULT hr = usable("put_IsVisible"); FAILED(hr)) return hr;
    visible_ = visible != FALSE;
    ShowWindow(window_, visible_ ? SW_SHOWNA : SW_HIDE);
    Runtime::get().log(std::string("visible ") + (visible_ ? "1" : "0"));
    return S_OK;
}

HRESULT Controller::get_Bounds(RECT* bounds) {
    if (HRESULT hr = usable("get_Bounds"); FAILED(hr)) return hr;
    if (!bounds) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
}

HRESULT Controller::put_Bounds(RECT bounds) {
    if (HRESULT hr = usable("put_Bounds"); FAILED(hr)) return hr;
    bounds_ = bounds;
    // The rectangle holds edges while MoveWindow wants a size: left 10, top 20, right 110, bottom
    // 70 becomes a window of 100 by 50 at 10, 20.
    MoveWindow(window_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
               TRUE);
    Runtime::get().log("bounds " + rect_text(bounds));
    return S_OK;
}

HRESULT Controller::get_ZoomFactor(double* zoom) {
    if (HRESULT hr = usable("get_ZoomFactor"); FAILED(hr)) return hr;
    if (!zoom) return E_POINTER;
    *zoom = zoom_;
    return S_OK;
}

HRESULT Controller::put_ZoomFactor(double zoom) {
    if (HRESULT hr = usable("put_ZoomFactor"); FAILED(hr)) return hr;
    zoom_ = zoom;
    Runtime::get().log("zoom " + std::to_string(zoom));
    return S_OK;
}

HRESULT Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
    // A refusal here leaves the zoom untouched. On success the two setters log one line each,
    // bounds before zoom.
    if (HRESULT hr = put_Bounds(bounds); FAILED(hr)) return hr;
    return put_ZoomFactor(zoom);
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    if (HRESULT hr = usable("MoveFocus"); FAILED(hr)) return hr;
    SetFocus(window_);
    static const char* reasons[] = {"programmatic", "next", "previous"};
    // The unsigned cast turns a negative reason into a large number, so one comparison guards both
    // ends of the table.
    Runtime::get().log(std::string("focus ") + (unsigned(reason) < 3 ? reasons[reason] : "?"));
    return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) {
    if (HRESULT hr = usable("get_ParentWindow"); FAILED(hr)) return hr;
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
}

HRESULT Controller::NotifyParentWindowPositionChanged() {
    if (HRESULT hr = usable("NotifyParentWindowPositionChanged"); FAILED(hr)) return hr;
    Runtime::get().log("parent-moved");
    return S_OK;
}

HRESULT Controller::Close() {
    if (HRESULT hr = check_thread(thread(), "Close"); FAILED(hr)) return hr;
    // Closing again is no error: it returns S_OK and logs nothing more, which is why usable is not
    // called here.
    if (!closed_) shut("by Close");
    return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** view) {
    if (HRESULT hr = usable("get_CoreWebView2"); FAILED(hr)) return hr;
    return view_.copy_to(view);
}

// --- Settings -------------------------------------------------------------

HRESULT Settings::put_UserAgent(LPCWSTR value) {
    if (!value) return E_INVALIDARG;
    user_agent_ = value;
    Runtime::get().log("setting UserAgent " + narrow(user_agent_));
    return S_OK;
}

}  // namespace standin
