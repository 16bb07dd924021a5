// The Win32 window as the tray base uses it: shown and hidden, restored,
// always on top, translucent, close requests handed to the application, and
// page loads reported. The web view runs on the suites' stand-in runtime
// (webview2_runtime/).

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "loop_fixture.hpp"
#include "win32.text.hpp"

namespace shell::win32 {
namespace {

using test::eventually;

// Records what the backend reports. The callbacks and the test body run on different threads, so
// each field here is read and written under the mutex, keep_open included.
class RecordingHost : public Host {
public:
    void window_event(WindowImpl&, WindowEvent& event) override {
        std::lock_guard lock(mutex);
        if (event.kind == WindowEvent::Kind::close_requested) {
            ++close_requests;
            // With keep_open set, the request is counted and refused; once a test clears it, the
            // event is left as it is and the window goes.
            if (keep_open) event.prevent_close();
        }
    }
    void page_load(WindowImpl&, const PageLoadEvent& event) override {
        std::lock_guard lock(mutex);
        loads.push_back((event.kind == PageLoadEvent::Kind::started ? "started " : "finished ") + event.url);
    }
    void window_closed(WindowImpl&) override {
        std::lock_guard lock(mutex);
        closed = true;
    }
    void session_ending() override {}

    std::mutex mutex;
    bool keep_open = true;
    int close_requests = 0;
    bool closed = false;
    std::vector<std::string> loads;
};

class WindowTest : public ::testing::Test {
protected:
    WindowTest() : backend(make_backend()) {
        (void)backend->init(test::test_config("WindowTest"), host);
        std::promise<void> ready;
        auto running = ready.get_future();
        thread = std::thread([this, ready = std::move(ready)]() mutable {
            (void)backend->run([&ready] { ready.set_value(); });
        });
        running.wait();
    }
    ~WindowTest() override {
        on_main([&] { window.reset(); });
        backend->exit(0);
        thread.join();
    }
    void on_main(std::function<void()> work) {
        std::promise<void> done;
        auto finished = done.get_future();
        ASSERT_TRUE(backend->dispatch([&] {
            work();
            done.set_value();
        }));
        finished.wait();
    }
    HWND create(const std::string& title, std::chrono::milliseconds hold_first_load = {}, double width = 640,
                double height = 480) {
        WindowOptions o;
        o.hold_first_load = hold_first_load;
        o.label = "main";
        o.url = "https://www.fotoloom.test/";
        o.title = title;
        o.width = width;
        o.height = height;
        o.visible = false;
        on_main([&] { window = backend->create_window(o, Icon{}).value(); });
        return test::find_window(L"FotoloomShellWindow", widen(title));
    }
    LONG_PTR ex_style(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_EXSTYLE); }

    // Declared before the backend so that it is destroyed after it: the backend was initialised
    // with this host.
    RecordingHost host;
    std::shared_ptr<Backend> backend;
    std::thread thread;
    std::shared_ptr<WindowImpl> window;
};

TEST_F(WindowTest, ShowHideAndRestore) {
    // The title holds an em dash in UTF-8. The lookup by the widened title succeeds only if the
    // window's title was converted correctly too.
    HWND hwnd = create("Window Test \xE2\x80\x94 show");
    ASSERT_TRUE(hwnd);
    EXPECT_FALSE(IsWindowVisible(hwnd)) << "created hidden";
    on_main([&] { (void)window->show(); });
    EXPECT_TRUE(IsWindowVisible(hwnd));
    on_main([&] { ShowWindow(hwnd, SW_MINIMIZE); });
    // Asserted, because the check after unminimize would prove nothing if the window had never
    // been minimised.
    ASSERT_TRUE(IsIconic(hwnd));
    on_main([&] { (void)window->unminimize(); });
    EXPECT_FALSE(IsIconic(hwnd));
    on_main([&] { (void)window->hide(); });
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

RECT work_area_of(HWND hwnd) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
    return monitor.rcWork;
}

// The suites' desktop is 1024 x 768 with its taskbar: the size the main
// window asks for does not fit, and the window fits the work area instead.
TEST_F(WindowTest, AWindowLargerThanTheWorkAreaFitsIt) {
    HWND hwnd = create("Window Test \xE2\x80\x94 large", {}, 1280, 900);
    ASSERT_TRUE(hwnd);
    const RECT work = work_area_of(hwnd);
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    EXPECT_LE(outer.right, work.right) << "the close button on the screen";
    EXPECT_LE(outer.bottom, work.bottom) << "the bottom above the taskbar";
    on_main([&] { (void)window->show(); });
    GetWindowRect(hwnd, &outer);
    EXPECT_LE(outer.bottom, work.bottom) << "shown where it was placed";
}

// A window hidden in the tray while the screen shrank (a monitor unplugged)
// is placed where no monitor is; each show brings it into the work area of
// the monitor nearest to it, at its own size where that fits.
TEST_F(WindowTest, EachShowBringsTheWindowIntoTheWorkArea) {
    HWND hwnd = create("Window Test \xE2\x80\x94 moved", {}, 400, 300);
    ASSERT_TRUE(hwnd);
    const RECT work = work_area_of(hwnd);
    RECT before{};
    GetWindowRect(hwnd, &before);
    const struct {
        const char* where;
        POINT at;
    } cases[] = {
        {"right of the screen", {work.right + 300, work.top + 10}},
        {"half off the bottom", {work.left + 10, work.bottom - 50}},
        {"above and left of it", {work.left - 2000, work.top - 2000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        on_main([&] {
            (void)window->show();
            (void)window->hide();
            SetWindowPos(hwnd, nullptr, c.at.x, c.at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            (void)window->show();
        });
        RECT outer{};
        GetWindowRect(hwnd, &outer);
        EXPECT_GE(outer.left, work.left);
        EXPECT_GE(outer.top, work.top);
        EXPECT_LE(outer.right, work.right);
        EXPECT_LE(outer.bottom, work.bottom);
        EXPECT_EQ(outer.right - outer.left, before.right - before.left) << "its own size";
        EXPECT_EQ(outer.bottom - outer.top, before.bottom - before.top);
    }
}

TEST_F(WindowTest, AWindowThatFitsKeepsTheSizeItAskedFor) {
    HWND hwnd = create("Window Test \xE2\x80\x94 small", {}, 640, 480);
    ASSERT_TRUE(hwnd);
    const double scale = GetDpiForWindow(hwnd) / 96.0;
    RECT inner{};
    GetClientRect(hwnd, &inner);
    EXPECT_EQ(inner.right - inner.left, std::lround(640 * scale));
    EXPECT_EQ(inner.bottom - inner.top, std::lround(480 * scale));
    const RECT work = work_area_of(hwnd);
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    EXPECT_LE(outer.right, work.right);
    EXPECT_LE(outer.bottom, work.bottom);
}

TEST_F(WindowTest, AlwaysOnTopComesAndGoes) {
    HWND hwnd = create("Window Test on top");
    on_main([&] {
        (void)window->show();
        (void)window->set_always_on_top(true);
    });
    EXPECT_TRUE(ex_style(hwnd) & WS_EX_TOPMOST);
    on_main([&] { (void)window->set_always_on_top(false); });
    EXPECT_FALSE(ex_style(hwnd) & WS_EX_TOPMOST);
}

TEST_F(WindowTest, TranslucencyIsALayeredWindowOnlyBelowFullOpacity) {
    HWND hwnd = create("Window Test alpha");
    bool applied = false;
    on_main([&] { applied = window->set_alpha(128); });
    EXPECT_TRUE(applied);
    ASSERT_TRUE(ex_style(hwnd) & WS_EX_LAYERED);
    BYTE alpha = 0;
    DWORD flags = 0;
    // Reads back what Windows applied: the style alone would not show that the alpha is 128, nor
    // that LWA_ALPHA puts it into effect.
    ASSERT_TRUE(GetLayeredWindowAttributes(hwnd, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 128);
    EXPECT_TRUE(flags & LWA_ALPHA);
    on_main([&] { applied = window->set_alpha(255); });
    EXPECT_TRUE(applied);
    EXPECT_FALSE(ex_style(hwnd) & WS_EX_LAYERED);
}

TEST_F(WindowTest, CloseRequestGoesToTheApplicationWhichMayKeepTheWindow) {
    HWND hwnd = create("Window Test close");
    auto requests = [&] {
        std::lock_guard lock(host.mutex);
        return host.close_requests;
    };
    // Work handed to the main thread may run before a message posted
    // earlier (one wake-up runs all the work queued by then), so the test
    // waits for what the close does, not for a round trip.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(eventually([&] { return requests() == 1; }));
    // The count rises inside window_event, while the close is still being handled. The round trip
    // lets the handling finish, so that a window wrongly closed afterwards would be noticed below.
    on_main([] {});
    {
        std::lock_guard lock(host.mutex);
        EXPECT_FALSE(host.closed);
    }
    EXPECT_TRUE(IsWindow(hwnd)) << "kept";

    {
        std::lock_guard lock(host.mutex);
        host.keep_open = false;
    }
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(hwnd); })) << "closed for real";
    // The report to the host is waited for separately, as the HWND may be gone before
    // window_closed has been recorded.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(host.mutex);
        return host.closed;
    }));
    EXPECT_EQ(requests(), 2);
}

// Measures an icon through its colour bitmap. GetIconInfo hands out copies of both bitmaps, which
// the caller must delete; the icon itself stays with its owner. A null icon or a failed query
// gives 0, which matches no icon size.
int icon_width(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP colour{};
    GetObjectW(info.hbmColor, sizeof colour, &colour);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    return colour.bmWidth;
}

// The title bar and the taskbar each get the program's icon drawn for their
// size, not one image scaled to both.
TEST_F(WindowTest, EachIconIsDrawnForItsSize) {
    HWND hwnd = create("Window Test icons");
    const UINT dpi = GetDpiForWindow(hwnd);
    // The expected sizes follow the window's DPI: typically 16 and 32 pixels at 96 DPI, 24 and 48
    // at 144.
    EXPECT_EQ(icon_width(reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0))),
              GetSystemMetricsForDpi(SM_CXSMICON, dpi));
    EXPECT_EQ(icon_width(reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0))),
              GetSystemMetricsForDpi(SM_CXICON, dpi));
}

TEST_F(WindowTest, PageLoadsAreReportedForTheFirstAddressAndEachNavigation) {
    create("Window Test loads");
    auto loads = [&] {
        std::lock_guard lock(host.mutex);
        return host.loads;
    };
    // The first load must have finished before the next navigation is asked for, or the second
    // could replace it and the list would be shorter. Each load adds two entries, hence 2 and then
    // 4.
    ASSERT_TRUE(eventually([&] { return loads().size() >= 2; }));
    on_main([&] { (void)window->navigate("https://www.fotoloom.test/albums"); });
    ASSERT_TRUE(eventually([&] { return loads().size() >= 4; }));
    EXPECT_EQ(loads(),
              (std::vector<std::string>{
                  "started https://www.fotoloom.test/", "finished https://www.fotoloom.test/",
                  "started https://www.fotoloom.test/albums", "finished https://www.fotoloom.test/albums"}));
}

// The cookie restore's hold: nothing loads until the release, then the
// first address and what was asked for meanwhile go to the view in order;
// the later one replaces the first, as a browser's navigations do.
TEST_F(WindowTest, AHeldFirstLoadWaitsForItsRelease) {
    // Five minutes is far beyond the test's length, so only release_first_load can start the load.
    create("Window Test held", std::chrono::minutes(5));
    auto loads = [&] {
        std::lock_guard lock(host.mutex);
        return host.loads;
    };
    on_main([&] { (void)window->navigate("https://www.fotoloom.test/albums"); });
    for (int i = 0; i < 5; ++i) on_main([] {});  // past any load posted so far
    EXPECT_TRUE(loads().empty());
    on_main([&] { window->release_first_load(); });
    ASSERT_TRUE(eventually([&] { return loads().size() >= 2; }));
    // The whole list is compared: the window's first address must not appear in it, not even as
    // "started".
    EXPECT_EQ(loads(), (std::vector<std::string>{"started https://www.fotoloom.test/albums",
                                                 "finished https://www.fotoloom.test/albums"}));
}

TEST_F(WindowTest, AHeldFirstLoadGoesByItselfOnceTheBoundHasPassed) {
    // Nothing releases this load, so the two entries can only come from the 200 ms bound running
    // out.
    create("Window Test bound", std::chrono::milliseconds(200));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(host.mutex);
        return host.loads.size() >= 2;
    }));
    on_main([&] { window->release_first_load(); });  // too late: nothing happens
    // Locked only after on_main has returned. Holding the mutex while waiting for the loop could
    // deadlock with a host callback that needs it.
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(host.loads.size(), 2u);
}

TEST_F(WindowTest, DestroyedWindowRefusesFurtherWork) {
    HWND hwnd = create("Window Test destroy");
    // Each result starts as the opposite of what is expected, so the checks fail if the work never
    // ran.
    Result<void> destroyed = error("not run"), shown = success();
    on_main([&] {
        destroyed = window->destroy();
        // Called in the same piece of work as destroy, so the refusal must take effect at once and
        // not after some later turn of the loop.
        shown = window->show();
    });
    EXPECT_TRUE(destroyed.ok());
    EXPECT_FALSE(shown.ok());
    EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
}  // namespace shell::win32
