// A top-level window holding one web content. Every method runs on the main
// thread (the portable core dispatches there first).

#include <algorithm>
#include <cmath>

#include "shell/own_sites.hpp"
#include "win32.backend.hpp"
#include "win32.content.hpp"
#include "win32.icon.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

// Runs a native top-level window around one WebContent, carrying the core's calls one way and
// Windows messages the other. make_window creates the object and build gives it an HWND whose user
// data points back at it, so that proc can route messages to handle. These become content calls or
// events for the host and backend. hwnd_ and content_ are the shared state: WM_NCDESTROY clears
// both through gone, and later calls then fail or do nothing.
constexpr const wchar_t* window_class = L"FotoloomShellWindow";

void register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    // Default handling serves until build has stored the object pointer and swapped in proc, so
    // messages sent during CreateWindowExW never reach a Win32Window.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Windows accepts a system colour index plus one here in place of a brush handle.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = window_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
}

DWORD window_style(const WindowOptions& options) {
    DWORD style = WS_OVERLAPPEDWINDOW;
    // Both styles go together: without the sizing frame alone, the user could still maximise the
    // window.
    if (!options.resizable) style &= ~DWORD(WS_THICKFRAME | WS_MAXIMIZEBOX);
    return style;
}

// The outer size for an inner size in logical pixels at `dpi`.
SIZE outer_size(const WindowOptions& options, DWORD style, UINT dpi) {
    RECT rect{0, 0, LONG(std::lround(options.width * dpi / 96.0)),
              LONG(std::lround(options.height * dpi / 96.0))};
    AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// `size` placed at `at`, made no larger than `work` and moved into it.
RECT fitted(POINT at, SIZE size, const RECT& work) {
    const LONG width = std::min(size.cx, work.right - work.left);
    const LONG height = std::min(size.cy, work.bottom - work.top);
    const LONG left = std::clamp(at.x, work.left, work.right - width);
    const LONG top = std::clamp(at.y, work.top, work.bottom - height);
    return {left, top, left + width, top + height};
}

// The size asked for, at the DPI of the monitor the system opened the
// window on, and within that monitor's work area: a 1366 x 768 laptop, or
// 1080p at 150 %, has less room than the size asked for, and a window
// taller than the work area has its bottom under the taskbar.
void fit_to_work_area(HWND hwnd, const WindowOptions& options, DWORD style) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
    RECT placed{};
    if (!GetWindowRect(hwnd, &placed)) return;
    const RECT r =
        fitted({placed.left, placed.top}, outer_size(options, style, GetDpiForWindow(hwnd)), monitor.rcWork);
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// A window shown again after the screen changed (a monitor unplugged, a
// smaller resolution) may lie where no monitor is: it comes back into the
// work area of the monitor nearest to it, at its own size where that fits.
void keep_in_work_area(HWND hwnd) {
    if (IsIconic(hwnd)) return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    RECT placed{};
    if (!GetWindowRect(hwnd, &placed)) return;
    const RECT r = fitted({placed.left, placed.top}, {placed.right - placed.left, placed.bottom - placed.top},
                          monitor.rcWork);
    if (EqualRect(&r, &placed)) return;
    SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

class Win32Window final : public WindowImpl, public std::enable_shared_from_this<Win32Window> {
public:
    Win32Window(Win32Backend& backend, const WindowOptions& options) : backend_(backend), options_(options) {}
    ~Win32Window() override {
        if (content_) content_->close();
        if (hwnd_) {
            // Gone without `destroy`: the core has let go already.
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            // The messages this sends find no object in proc and get default handling. With the
            // pointer still set, gone would hand the host an object that is being destroyed.
            DestroyWindow(hwnd_);
        }
        drop_icons();
    }

    Result<void> build(const Icon& default_icon);

    const std::string& label() const override { return options_.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    Result<void> set_always_on_top(bool on_top) override;
    bool set_alpha(std::uint8_t alpha) override;
    Result<void> destroy() override;
    Result<void> eval(const std::string& script) override;
    Result<void> navigate(const std::string& url) override;
    Result<void> show_local_page(const std::string& html) override;
    void cookies(std::function<void(Result<std::vector<Cookie>>)> done) override;
    void set_cookie(const Cookie& cookie) override;
    void release_first_load() override;
    bool watch_cookie_store(std::function<void()> renewed) override;

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    Result<void> alive() const;
    void close_requested();
    void focus_changed(bool focused);
    void resize_content();
    void content_visibility();
    // The title bar's and the taskbar's icons, for the window's DPI.
    void set_icons();
    void drop_icons();
    void gone();

    Win32Backend& backend_;
    WindowOptions options_;
    // Null before build, after a failed build and after gone; alive turns that into an error for
    // the core.
    HWND hwnd_ = nullptr;
    // Kept after build because a DPI change may need to make the icons from it again.
    Icon default_icon_;
    // Both icons are owned here and may be one and the same handle, when the RGBA image serves
    // both sizes.
    HICON big_icon_ = nullptr;
    HICON small_icon_ = nullptr;
    // Empty while build is still creating it and after gone, so message handling tests it before
    // each use.
    std::unique_ptr<WebContent> content_;
};

Result<void> Win32Window::alive() const {
    if (!hwnd_) return error("the window is gone");
    return success();
}

Result<void> Win32Window::build(const Icon& default_icon) {
    register_class();
    const DWORD style = window_style(options_);
    const SIZE size = outer_size(options_, style, GetDpiForSystem());
    const std::wstring title = widen(options_.title);
    hwnd_ = CreateWindowExW(0, window_class, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, size.cx,
                            size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd_) return error("create window: " + system_error_text(GetLastError()));
    fit_to_work_area(hwnd_, options_, style);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
    default_icon_ = default_icon;
    set_icons();
    ContentEvents events;
    // The core may drop this window; the content's events then go nowhere.
    std::weak_ptr<Win32Window> self = weak_from_this();
    events.page_load = [self](const PageLoadEvent& event) {
        if (auto w = self.lock()) w->backend_.host().page_load(*w, event);
    };
    events.load_failed = [self](const LoadFailure& failure) {
        if (auto w = self.lock()) w->backend_.host().load_failed(*w, failure);
    };
    events.content_ended = [self](const ContentEnd& end) {
        if (auto w = self.lock()) w->backend_.host().content_ended(*w, end);
    };
    // The title says where the top document is when it is not the service's.
    events.address_changed = [self](const std::string& url) {
        auto w = self.lock();
        if (!w || !w->hwnd_) return;
        const std::string text = window_title(w->options_.title, w->backend_.config().own_sites, url);
        SetWindowTextW(w->hwnd_, widen(text).c_str());
    };
    auto content =
        make_web_content(hwnd_,
                         {options_, backend_.links_intercepted(), backend_.config().product_name,
                          [&backend = backend_](std::chrono::milliseconds delay, std::function<void()> work) {
                              (void)(delay.count() > 0 ? backend.dispatch_after(delay, std::move(work))
                                                       : backend.dispatch(std::move(work)));
                          },
                          DownloadBounds{}},
                         std::move(events));
    if (!content) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
        return content.err();
    }
    content_ = std::move(content).value();
    resize_content();
    if (options_.visible) ShowWindow(hwnd_, SW_SHOWNORMAL);
    content_visibility();
    return success();
}

LRESULT CALLBACK Win32Window::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            close_requested();
            return 0;
        case WM_ACTIVATE:
            focus_changed(LOWORD(wparam) != WA_INACTIVE);
            break;
        case WM_SETFOCUS:
            if (content_) content_->focus();
            return 0;
        case WM_SIZE:
            // A minimised window has no client area: the view keeps its
            // layout for the restore and stops rendering.
            if (wparam != SIZE_MINIMIZED) resize_content();
            content_visibility();
            return 0;
        case WM_SHOWWINDOW:
            if (content_) content_->set_visible(wparam && !IsIconic(hwnd_));
            break;
        case WM_MOVE:
        case WM_MOVING:
            if (content_) content_->parent_moved();
            break;
        case WM_DPICHANGED: {
            set_icons();
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_DESTROY:
            // Before the runtime hears of it: a view still being built is
            // given up with E_ABORT from inside DestroyWindow, and that is
            // nobody's failure once the content has let go.
            if (content_) content_->close();
            break;
        case WM_NCDESTROY:
            gone();
            return 0;
        case WM_POWERBROADCAST:
            // Top-level windows, hidden ones too, hear of the wake-up.
            if (wparam == PBT_APMRESUMEAUTOMATIC) backend_.resumed();
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void Win32Window::close_requested() {
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    // The handle keeps this object alive through the listeners.
    auto keep = shared_from_this();
    backend_.host().window_event(*this, event);
    // A listener may already have destroyed the window; destroy then gets an error from alive,
    // which is ignored here.
    if (!event.close_prevented()) (void)destroy();
}

void Win32Window::focus_changed(bool focused) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::focus_changed;
    event.focused = focused;
    backend_.host().window_event(*this, event);
}

void Win32Window::resize_content() {
    if (!content_ || !hwnd_) return;
    RECT bounds;
    GetClientRect(hwnd_, &bounds);
    content_->resize(bounds);
}

// The program's own icon drawn for each size; without one, the RGBA image
// for both.
void Win32Window::set_icons() {
    const UINT dpi = GetDpiForWindow(hwnd_);
    HICON big = program_icon(GetSystemMetricsForDpi(SM_CXICON, dpi), GetSystemMetricsForDpi(SM_CYICON, dpi));
    HICON small =
        program_icon(GetSystemMetricsForDpi(SM_CXSMICON, dpi), GetSystemMetricsForDpi(SM_CYSMICON, dpi));
    // If either size is missing, both are given up, so the two icons always come from the same
    // source.
    if (!big || !small) {
        if (big) DestroyIcon(big);
        if (small) DestroyIcon(small);
        big = small = icon_from_rgba(default_icon_);
        // Without any new icon the window keeps the ones it has.
        if (!big) return;
    }
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    // WM_SETICON does not copy the icon, so the old handles may be destroyed only once the new
    // ones have replaced them.
    drop_icons();
    big_icon_ = big;
    small_icon_ = small;
}

void Win32Window::drop_icons() {
    // A handle shared by both sizes is skipped here and destroyed once, as big_icon_.
    if (small_icon_ && small_icon_ != big_icon_) DestroyIcon(small_icon_);
    if (big_icon_) DestroyIcon(big_icon_);
    big_icon_ = small_icon_ = nullptr;
}

void Win32Window::content_visibility() {
    if (content_ && hwnd_) content_->set_visible(IsWindowVisible(hwnd_) && !IsIconic(hwnd_));
}

// The native window is gone: the content goes with it, then the core lets
// go of this object.
void Win32Window::gone() {
    if (content_) content_->close();
    content_.reset();
    hwnd_ = nullptr;
    // Comes last because the host may release this object. With hwnd_ already null, a call it
    // makes back into the window fails cleanly through alive.
    backend_.host().window_closed(*this);
}

Result<void> Win32Window::show() {
    if (auto r = alive(); !r) return r;
    keep_in_work_area(hwnd_);
    ShowWindow(hwnd_, SW_SHOW);
    return success();
}

Result<void> Win32Window::hide() {
    if (auto r = alive(); !r) return r;
    ShowWindow(hwnd_, SW_HIDE);
    return success();
}

Result<void> Win32Window::unminimize() {
    if (auto r = alive(); !r) return r;
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    keep_in_work_area(hwnd_);
    return success();
}

Result<void> Win32Window::set_focus() {
    if (auto r = alive(); !r) return r;
    SetForegroundWindow(hwnd_);
    // A window that already has the focus gets no new WM_SETFOCUS, so the content is focused
    // directly.
    if (content_) content_->focus();
    return success();
}

Result<void> Win32Window::set_always_on_top(bool on_top) {
    if (auto r = alive(); !r) return r;
    // The zeros are ignored because of SWP_NOMOVE and SWP_NOSIZE; only the stacking order changes.
    SetWindowPos(hwnd_, on_top ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return success();
}

// The layered style is added only while the window is translucent; a
// change of style needs the frame redrawn.
bool Win32Window::set_alpha(std::uint8_t alpha) {
    if (!hwnd_) return false;
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_EXSTYLE);
    const bool layered = (style & WS_EX_LAYERED) != 0;
    const UINT redraw = SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE;
    // 255 is fully opaque and needs no layering. On a window that is not layered it changes
    // nothing.
    if (alpha == 255) {
        if (layered) {
            SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, style & ~LONG_PTR(WS_EX_LAYERED));
            SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, redraw);
        }
        return true;
    }
    if (!layered) {
        SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, style | WS_EX_LAYERED);
        SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0, redraw);
    }
    // This call works only on a layered window, hence the style set above. An alpha of 128 gives
    // 128 / 255, about half opaque.
    return SetLayeredWindowAttributes(hwnd_, 0, alpha, LWA_ALPHA) != FALSE;
}

Result<void> Win32Window::destroy() {
    if (auto r = alive(); !r) return r;
    // WM_NCDESTROY tells the core, which then lets go of this window.
    auto keep = shared_from_this();
    // WM_NCDESTROY is handled before this returns, so gone has already run and the core may have
    // let go; `keep` holds the object until the method ends.
    DestroyWindow(hwnd_);
    return success();
}

Result<void> Win32Window::eval(const std::string& script) {
    if (auto r = alive(); !r) return r;
    // content_ needs no test of its own: make_window hands out only windows that have content, and
    // gone clears it together with hwnd_.
    content_->eval(script);
    return success();
}

Result<void> Win32Window::navigate(const std::string& url) {
    if (auto r = alive(); !r) return r;
    content_->navigate(url);
    return success();
}

Result<void> Win32Window::show_local_page(const std::string& html) {
    if (auto r = alive(); !r) return r;
    content_->show_local_page(html);
    return success();
}

void Win32Window::cookies(std::function<void(Result<std::vector<Cookie>>)> done) {
    // Answers through the callback even without content, so the caller is not left waiting.
    if (!content_) return done(error("the window is gone"));
    content_->cookies(std::move(done));
}

void Win32Window::set_cookie(const Cookie& cookie) {
    if (content_) content_->set_cookie(cookie);
}

void Win32Window::release_first_load() {
    if (content_) content_->release_first_load();
}

bool Win32Window::watch_cookie_store(std::function<void()> renewed) {
    return content_ && content_->watch_cookie_store(std::move(renewed));
}

}  // namespace

Result<std::shared_ptr<WindowImpl>> make_window(Win32Backend& backend, const WindowOptions& options,
                                                const Icon& default_icon) {
    // The shared_ptr has to exist before build: without an owner weak_from_this is empty, and
    // every content event would be lost.
    auto window = std::make_shared<Win32Window>(backend, options);
    if (auto r = window->build(default_icon); !r) return r.err();
    return std::shared_ptr<WindowImpl>(window);
}

}  // namespace shell::win32
