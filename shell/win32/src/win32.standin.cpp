// A stand-in for the web view in test builds: an empty child window, so that
// the executable runs where no WebView2 runtime exists. Every load finishes
// at once (once the first load is released, when it is held), the profile
// holds no cookies, and scripts go nowhere.

#include <deque>

#include "win32.content.hpp"
#include "win32.first_load.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

constexpr const wchar_t* standin_class = L"FotoloomShellStandIn";
constexpr UINT load_message = WM_APP + 20;

class StandInContent final : public WebContent {
public:
    StandInContent(ContentSettings settings, ContentEvents events)
        : settings_(std::move(settings)), events_(std::move(events)), gate_(settings_.options.hold_first_load) {}
    ~StandInContent() override { close(); }

    Result<void> start(HWND parent);
    void resize(const RECT& bounds) override {
        if (hwnd_)
            MoveWindow(hwnd_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                       TRUE);
    }
    void focus() override {
        if (hwnd_) SetFocus(hwnd_);
    }
    void navigate(const std::string& url) override;
    // Shows nothing: the stand-in has no page to replace.
    void show_local_page(const std::string&) override {}
    void eval(const std::string&) override {}
    void cookies(std::function<void(Result<std::vector<Cookie>>)> done) override {
        done(std::vector<Cookie>{});
    }
    void set_cookie(const Cookie&) override {}
    // It holds no cookies: nothing to wait for.
    void release_first_load() override { gate_.release(); }
    void close() override {
        if (hwnd_) {
            SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            DestroyWindow(hwnd_);
        }
        hwnd_ = nullptr;
    }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void loaded();

    ContentSettings settings_;
    ContentEvents events_;
    HWND hwnd_ = nullptr;
    std::deque<std::string> loading_;  // one address for each load message posted
    FirstLoadGate gate_;
};

Result<void> StandInContent::start(HWND parent) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = standin_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    hwnd_ = CreateWindowExW(0, standin_class, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                            wc.hInstance, nullptr);
    if (!hwnd_) return error("stand-in window: " + system_error_text(GetLastError()));
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    navigate(settings_.options.url);
    return success();
}

// The load is reported from the loop, as a web view reports it, so that
// the window is known to the application by then.
void StandInContent::navigate(const std::string& url) {
    gate_.navigate([this, url] {
        if (hwnd_ && PostMessageW(hwnd_, load_message, 0, 0)) loading_.push_back(url);
    });
}

void StandInContent::loaded() {
    if (loading_.empty()) return;
    const std::string url = loading_.front();
    loading_.pop_front();
    if (!events_.page_load) return;
    events_.page_load(PageLoadEvent{PageLoadEvent::Kind::started, url});
    events_.page_load(PageLoadEvent{PageLoadEvent::Kind::finished, url});
}

LRESULT CALLBACK StandInContent::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<StandInContent*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && message == load_message) {
        self->loaded();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

Result<std::unique_ptr<WebContent>> make_web_content(HWND parent, ContentSettings settings,
                                                     ContentEvents events) {
    auto content = std::make_unique<StandInContent>(std::move(settings), std::move(events));
    if (auto r = content->start(parent); !r) return r.err();
    return std::unique_ptr<WebContent>(std::move(content));
}

Result<void> check_web_runtime() { return success(); }

}  // namespace shell::win32
