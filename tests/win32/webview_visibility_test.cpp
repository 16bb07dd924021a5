// The view follows its window: visible and laid out over the client area
// while the window shows, invisible (not rendering) while it is hidden or
// minimised, told when the window moves, laid out again on a DPI change.
// Unseen, the browser is asked to keep little memory, never suspended (the
// page's timers must go on); seen again, the level is normal before the view
// draws.

#include <algorithm>

#include "webview_fixture.hpp"

namespace shell::win32::test {
namespace {

// Gives the client area as "left,top,right,bottom", so that it can be compared as text with the
// view's own "bounds". If GetClientRect fails, the zeroed RECT yields "0,0,0,0", which
// laid_out_and_visible rejects.
std::string client_bounds(HWND hwnd) {
    RECT r{};
    GetClientRect(hwnd, &r);
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Declared ahead because Case's function pointers take a VisibilityTest&, while VisibilityTest
// needs Case complete for its parameter interface.
class VisibilityTest;

struct Case {
    const char* name;
    // What happens to the ready window (on the loop's thread).
    void (*act)(VisibilityTest&);
    // What the view shows afterwards.
    void (*expect)(VisibilityTest&);
};

class VisibilityTest : public WebViewTest, public ::testing::WithParamInterface<Case> {
public:
    void show() {
        on_main([&] {
            (void)window->show();
            (void)window->set_focus();
        });
    }
    void minimise() {
        on_main([&] { ShowWindow(hwnd, SW_MINIMIZE); });
    }
    std::string bounds() { return state("bounds"); }
};

void laid_out_and_visible(VisibilityTest& t) {
    EXPECT_EQ(t.state("visible"), "1");
    EXPECT_EQ(t.bounds(), client_bounds(t.hwnd));
    EXPECT_NE(t.bounds(), "0,0,0,0");
    EXPECT_EQ(t.state("memory-level"), "normal");
}

void invisible(VisibilityTest& t) {
    EXPECT_EQ(t.state("visible"), "0") << t.standin("state");
    EXPECT_EQ(t.state("memory-level"), "low");
    EXPECT_EQ(t.state("suspended"), "0");
    EXPECT_TRUE(t.log("suspended").empty());
}

const Case cases[] = {
    {"StartHidden", [](VisibilityTest&) {}, invisible},
    {"Shown", [](VisibilityTest& t) { t.show(); },
     [](VisibilityTest& t) {
         laid_out_and_visible(t);
         EXPECT_EQ(t.state("focused"), "1");
     }},
    {"HiddenToTheTray",
     [](VisibilityTest& t) {
         t.show();
         t.on_main([&] { (void)t.window->hide(); });
     },
     invisible},
    {"Minimised",
     [](VisibilityTest& t) {
         t.show();
         t.minimise();
     },
     [](VisibilityTest& t) {
         // A minimised window has an empty client area, so the view must be made invisible without
         // being resized to it.
         invisible(t);
         EXPECT_NE(t.bounds(), "0,0,0,0") << "no 0x0 layout";
     }},
    {"Restored",
     [](VisibilityTest& t) {
         t.show();
         t.minimise();
         t.on_main([&] { (void)t.window->unminimize(); });
     },
     laid_out_and_visible},
    {"DpiChanged",
     [](VisibilityTest& t) {
         t.show();
         RECT now{};
         GetWindowRect(t.hwnd, &now);
         // Grows both sides by half, matching a move from 96 to 144 DPI: a window 640 wide is
         // offered 960. SendMessageW returns only once the message is handled, so passing the
         // address of this local is fine.
         RECT suggested{now.left, now.top, now.left + (now.right - now.left) * 3 / 2,
                        now.top + (now.bottom - now.top) * 3 / 2};
         t.on_main([&] { SendMessageW(t.hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), LPARAM(&suggested)); });
     },
     laid_out_and_visible},
    {"Moved",
     [](VisibilityTest& t) {
         t.show();
         // With SWP_NOSIZE the two zero sizes are ignored, so only the position changes and no
         // resize can account for the "parent-moved" entry.
         t.on_main([&] { SetWindowPos(t.hwnd, nullptr, 40, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER); });
     },
     [](VisibilityTest& t) { EXPECT_FALSE(t.log("parent-moved").empty()); }},
};

TEST_P(VisibilityTest, ViewFollowsItsWindow) {
    open();
    ASSERT_TRUE(ready());
    GetParam().act(*this);
    // One more round trip gives work that the act queued on the loop a chance to run before the
    // view is examined.
    on_main([] {});
    GetParam().expect(*this);
}

INSTANTIATE_TEST_SUITE_P(Windows, VisibilityTest, ::testing::ValuesIn(cases),
                         [](const auto& p) { return std::string(p.param.name); });

// Shown again, the level is normal before the view is: nothing is drawn at
// the low level.
TEST_F(WebViewTest, MemoryLevelIsNormalBeforeTheViewShowsAgain) {
    open();
    ASSERT_TRUE(ready());
    on_main([&] { (void)window->show(); });
    on_main([&] { (void)window->hide(); });
    standin("reset");
    on_main([&] { (void)window->show(); });
    on_main([] {});
    const auto lines = log();
    const auto normal = std::find(lines.begin(), lines.end(), "memory-level normal");
    const auto shown = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.rfind("visible 1", 0) == 0; });
    ASSERT_NE(normal, lines.end()) << testing::PrintToString(lines);
    ASSERT_NE(shown, lines.end()) << testing::PrintToString(lines);
    EXPECT_LT(normal - lines.begin(), shown - lines.begin());
    EXPECT_EQ(state("memory-level"), "normal");
}

// A runtime before the memory level: hiding and showing work as before.
TEST_F(WebViewTest, ARuntimeWithoutTheMemoryLevelOnlyHidesTheView) {
    standin("without-memory-level on");
    open();
    ASSERT_TRUE(ready());
    on_main([&] { (void)window->show(); });
    on_main([&] { (void)window->hide(); });
    on_main([] {});
    EXPECT_EQ(state("visible"), "0");
    EXPECT_EQ(state("memory-level"), "normal");
    EXPECT_TRUE(log("memory-level").empty());
    EXPECT_TRUE(log("suspended").empty());
}

}  // namespace
}  // namespace shell::win32::test
