// What the pages and the browser ask of the adapter: new windows (handed to
// the application, never opened), permissions (denied), and the failures of
// the runtime's processes (recovered from, or ignored where harmless; an
// unresponsive page: webview_navigation_test.cpp).

#include "webview_fixture.hpp"

namespace shell::win32::test {
namespace {

using NavigationTest = WebViewTest;

// WebView2 raises NavigationStarting again for each redirect of one
// navigation: the application still sees one load, from the address asked
// for to where it ended.
TEST_F(NavigationTest, ARedirectedNavigationIsOneLoad) {
    open();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(eventually([&] { return host.page_loads().size() >= 2; }));
    standin("redirect https://www.fotoloom.test/old https://www.fotoloom.test/login");
    standin("redirect https://www.fotoloom.test/login https://www.fotoloom.test/new");
    on_main([&] { (void)window->navigate("https://www.fotoloom.test/old"); });
    ASSERT_TRUE(eventually([&] { return host.page_loads().size() >= 4; }));
    on_main([] {});
    EXPECT_EQ(host.page_loads(),
              (std::vector<std::string>{std::string("started ") + home, std::string("finished ") + home,
                                        "started https://www.fotoloom.test/old",
                                        "finished https://www.fotoloom.test/new"}));
}

struct NewWindow {
    const char* name;
    const char* command;
    std::vector<std::string> handed;  // what the application's handler gets
};

class NewWindows : public WebViewTest, public ::testing::WithParamInterface<NewWindow> {
protected:
    void open_with_handler() {
        auto o = options();
        o.on_new_window = [this](const std::string& url) {
            // Where the handler runs: inside WebView2's event, or after it.
            const std::string event = state("in-event");
            std::lock_guard lock(host.mutex);
            handed.push_back(url);
            inside.push_back(event);
        };
        open(o);
        ASSERT_TRUE(ready());
    }
    std::vector<std::string> handed, inside;
};

const NewWindow new_windows[] = {
    {"LinkTheUserClicked", "new-window https://example.org/page user", {"https://example.org/page"}},
    {"BlankPage", "new-window about:blank user", {"about:blank"}},
    {"ScriptWithoutAGesture", "new-window https://example.org/popup script", {}},
};

TEST_P(NewWindows, AreHandedToTheApplicationAndNeverOpened) {
    open_with_handler();
    EXPECT_EQ(standin(GetParam().command), "handled=1");
    on_main([] {});
    on_main([] {});
    EXPECT_TRUE(log("popup").empty()) << "the runtime opened a window of its own";
    auto check = [&] {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(handed, GetParam().handed);
    };
    check();
}

INSTANTIATE_TEST_SUITE_P(Requests, NewWindows, ::testing::ValuesIn(new_windows),
                         [](const auto& p) { return std::string(p.param.name); });

using NewWindowHandler = NewWindows;

// The handler opens the default browser: no blocking call may run inside
// a WebView2 event handler.
TEST_F(NewWindowHandler, RunsAfterWebView2sEventHasReturned) {
    open_with_handler();
    standin("new-window https://example.org/page user");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(host.mutex);
        return !handed.empty();
    }));
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(inside, std::vector<std::string>{""}) << "not inside an event of the runtime";
}

using Permissions = WebViewTest;

TEST_F(Permissions, EveryKindIsDenied) {
    open();
    ASSERT_TRUE(ready());
    // COREWEBVIEW2_PERMISSION_KIND: microphone, camera, geolocation,
    // notifications, clipboard read, window management.
    for (int kind : {1, 2, 3, 4, 6, 12})
        EXPECT_EQ(standin("permission " + std::to_string(kind) + " https://www.fotoloom.test/"), "state=deny")
            << kind;
}

// Nobody opens the developer tools on the service's pages; the browser's
// own keys (zoom, find, print) stay.
TEST_F(Permissions, NoDeveloperToolsAndTheBrowsersKeysKept) {
    open();
    ASSERT_TRUE(ready());
    EXPECT_EQ(log("setting AreDevToolsEnabled"), std::vector<std::string>{"setting AreDevToolsEnabled 0"});
    EXPECT_TRUE(log("setting AreBrowserAcceleratorKeysEnabled").empty());
}

struct Failure {
    const char* name;
    const char* kind;
    // What recovery looks like in the stand-in's log after the failure.
    std::vector<std::string> recovery;
};

class ProcessFailures : public WebViewTest, public ::testing::WithParamInterface<Failure> {};

const Failure failures[] = {
    {"BrowserProcessExited",
     "browser-exited",
     {"environment-requested", "controller-created", "navigate https://www.fotoloom.test/albums"}},
    {"RenderProcessExited", "render-exited", {"navigate https://www.fotoloom.test/albums"}},
    {"GpuProcessExited", "gpu-exited", {}},
    {"UtilityProcessExited", "utility-exited", {}},
    // The frames it showed are error pages until the app recovers them.
    {"FrameRenderProcessExited", "frame-render-exited", {"navigate https://www.fotoloom.test/albums"}},
};

// The view recovers at the address it showed, on the same profile, and
// "Refresh" (a navigation) works again afterwards. The adapter reports the
// end with that address; the host loads it again, as the application does.
TEST_P(ProcessFailures, TheViewRecoversWhereItWas) {
    open();
    ASSERT_TRUE(ready());
    on_main([&] { (void)window->navigate("https://www.fotoloom.test/albums"); });
    ASSERT_TRUE(logged("completed 2 ok"));
    standin("reset");
    EXPECT_EQ(standin(std::string("process-failed ") + GetParam().kind), "raised");
    auto check = [&] {
        // Recovery is under way once its last step shows.
        if (!GetParam().recovery.empty()) logged(GetParam().recovery.back(), std::chrono::seconds(5));
        for (auto& line : GetParam().recovery) EXPECT_FALSE(log(line).empty()) << line;
        if (!log("environment-requested").empty()) {
            EXPECT_EQ(log("environment-requested").front(), "environment-requested " + utf8_of(profile));
        }
        on_main([&] { (void)window->navigate("https://www.fotoloom.test/refresh"); });
        EXPECT_TRUE(logged("navigate https://www.fotoloom.test/refresh", std::chrono::seconds(5)));
    };
    check();
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessFailures, ::testing::ValuesIn(failures),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace shell::win32::test
