// What the pages and the browser ask of the adapter: new windows (handed to
// the application, never opened), permissions (each kind its answer, none
// kept in the profile), and the failures of the runtime's processes
// (recovered from, or ignored where harmless; an unresponsive page:
// webview_navigation_test.cpp).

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
    {"BlankPageOfAScript", "new-window about:blank script", {}},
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

// A click's handler may call window.open any number of times, and the
// runtime calls each request the user's: one window goes on. A later click
// opens its own.
TEST_F(NewWindowHandler, OneClickOpensOneWindowHoweverManyThePageAsksFor) {
    open_with_handler();
    EXPECT_EQ(standin("new-windows 200 https://example.org/many user"), "handled=200");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(host.mutex);
        return !handed.empty();
    }));
    on_main([] {});
    on_main([] {});
    {
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(handed, std::vector<std::string>{"https://example.org/many"});
    }
    EXPECT_TRUE(log("popup").empty()) << "the runtime opened a window of its own";
    ASSERT_TRUE(eventually([&] {
        standin("new-window https://example.org/next user");
        on_main([] {});
        std::lock_guard lock(host.mutex);
        return handed.size() == 2;
    }));
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(handed.back(), "https://example.org/next");
}

// A page's timer opens a window while a script of the application runs:
// WebView2 reports it as the user's (WebView2Feedback #3255). It is not;
// a click once the script has completed is.
TEST_F(NewWindowHandler, AWindowOpenedWhileOurScriptRunsIsNotTheUsers) {
    open_with_handler();
    standin("script-duration 3000");
    on_main([&] { (void)window->eval("window.dispatchEvent(new Event('tray:action'))"); });
    ASSERT_TRUE(logged("script window.dispatchEvent"));
    EXPECT_EQ(standin("new-window https://example.org/popup script"), "handled=1");
    ASSERT_TRUE(logged("new-window-during-host-script https://example.org/popup"));
    ASSERT_TRUE(logged("script-completed"));
    EXPECT_EQ(standin("new-window https://example.org/page user"), "handled=1");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(host.mutex);
        return !handed.empty();
    }));
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(handed, std::vector<std::string>{"https://example.org/page"});
}

// A page that goes to a scheme another program handles launches nothing
// itself: the runtime's launch is cancelled and the address goes to the
// application, which opens it only when new windows may open it too.
TEST_F(NewWindowHandler, ExternalSchemesAreCancelledAndHandedToTheApplication) {
    open_with_handler();
    struct Case {
        const char* command;
        const char* address;
    };
    const Case cases[] = {
        {"external-scheme mailto:me@example.org https://www.fotoloom.test user", "mailto:me@example.org"},
        {"external-scheme ms-msdt:/id%20PCWDiagnostic https://ads.example.net script",
         "ms-msdt:/id%20PCWDiagnostic"},
        {"external-scheme search-ms:query=invoice - user", "search-ms:query=invoice"},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(standin(c.command), "cancel=1") << c.command;
        expected.push_back(c.address);
    }
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(host.mutex);
        return handed.size() >= expected.size();
    }));
    EXPECT_TRUE(log("external-launch ").empty()) << "the runtime launched one itself";
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(handed, expected);
    EXPECT_EQ(inside, std::vector<std::string>(expected.size(), "")) << "not inside an event of the runtime";
}

// A blank window the user asked for (the window on the click, its address
// once a request has answered) gets a view that is never shown: the first
// address its page gives it goes to the application instead of loading, and
// the view goes. Left blank, it goes at the bound and gives nothing.
TEST_F(NewWindowHandler, ABlankWindowHandsOnTheAddressItsPageGivesIt) {
    open_with_handler();
    EXPECT_EQ(standin("new-window about:blank user"), "handled=0 deferred")
        << "answered once its view is there";
    ASSERT_TRUE(logged("new-window-opened about:blank"));
    EXPECT_EQ(standin("opened-load https://example.org/share"), "ok");
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(host.mutex);
        return !handed.empty();
    }));
    EXPECT_TRUE(logged("closed by Close")) << "the blank window's view goes";
    EXPECT_TRUE(logged("navigation-cancelled https://example.org/share")) << "not loaded there";
    EXPECT_TRUE(log("popup").empty());
    EXPECT_EQ(state("source"), home) << "the page itself stays where it was";
    std::lock_guard lock(host.mutex);
    EXPECT_EQ(handed, std::vector<std::string>{"https://example.org/share"});
    EXPECT_EQ(inside, std::vector<std::string>{""}) << "not inside an event of the runtime";
}

TEST_F(NewWindowHandler, ABlankWindowLeftBlankGoesAtTheBoundAndGivesNothing) {
    open_with_handler();
    EXPECT_EQ(standin("new-window about:blank user"), "handled=0 deferred")
        << "answered once its view is there";
    ASSERT_TRUE(logged("new-window-opened about:blank"));
    ASSERT_TRUE(logged("closed by Close", blank_window_wait + std::chrono::seconds(20)));
    EXPECT_TRUE(standin("opened-load https://example.org/late").starts_with("lost"));
    on_main([] {});
    std::lock_guard lock(host.mutex);
    EXPECT_TRUE(handed.empty());
}

using Threads = WebViewTest;

// Every WebView2 object is single-threaded: its properties read on another
// thread fail, so that the suites' check for "error" lines shows the
// adapter never does so.
TEST_F(Threads, APropertyReadOnAnotherThreadFails) {
    EXPECT_EQ(standin("read-off-thread"), "0x8001010e");  // RPC_E_WRONG_THREAD
    EXPECT_EQ(log("error wrong thread: get_Uri").size(), 1u);
    standin("reset");  // the refusal was the point
}

using Permissions = WebViewTest;

// COREWEBVIEW2_PERMISSION_KIND by number, and the answer each gets.
struct Asked {
    int kind;
    const char* state;
};

TEST_F(Permissions, EachKindGetsItsAnswerAndNoneIsSavedInTheProfile) {
    open();
    ASSERT_TRUE(ready());
    const Asked asked[] = {
        {7, "allow"},  // multiple automatic downloads: "download selected photos"
        {9, "allow"},  // autoplay
        {0, "deny"},   // unknown
        {1, "deny"},   // microphone
        {2, "deny"},   // camera
        {3, "deny"},   // geolocation
        {4, "deny"},   // notifications
        {5, "deny"},   // other sensors
        {6, "deny"},   // clipboard read
        {8, "deny"},   // file read and write
        {10, "deny"},  // local fonts
        {11, "deny"},  // MIDI system exclusive messages
        {12, "deny"},  // window management
        {99, "deny"},  // a kind of a later runtime
    };
    for (const Asked& a : asked) {
        const std::string kind = std::to_string(a.kind);
        for (int time = 0; time < 2; ++time)
            EXPECT_EQ(standin("permission " + kind + " https://www.fotoloom.test/"),
                      std::string("state=") + a.state)
                << "kind " << kind << ", asked " << (time + 1) << " times";
        EXPECT_EQ(log("permission " + kind + " "),
                  std::vector<std::string>(2, "permission " + kind + " " + a.state))
            << "answered each time, never from the profile";
    }
}

// An earlier version denied several downloads from one click and the
// denial was saved in the profile: WebView2 would go on answering with it.
TEST_F(Permissions, AnswersAnEarlierVersionSavedAreForgotten) {
    ASSERT_EQ(standin("saved-permission 7 https://www.fotoloom.test/ deny " + utf8_of(profile)), "ok");
    open();
    ASSERT_TRUE(ready());
    ASSERT_TRUE(logged("permission-state 7 https://www.fotoloom.test 0"));
    EXPECT_EQ(standin("permission 7 https://www.fotoloom.test/"), "state=allow");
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
    // The frames it showed are error pages until the app recovers them,
    // by a script of the main frame: the page itself is not loaded again.
    {"FrameRenderProcessExited", "frame-render-exited", {"script (function(failed)"}},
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

// The frames a failed renderer took come back where they were, named by
// the runtime; the document around them, with whatever the user typed into
// it, stays: no navigation of the page, no report of its end.
TEST_F(WebViewTest, CrashedFramesAreLoadedAgainWithoutReloadingThePage) {
    open();
    ASSERT_TRUE(ready());
    on_main([&] { (void)window->navigate("https://www.fotoloom.test/albums"); });
    ASSERT_TRUE(logged("completed 2 ok"));
    standin("reset");
    EXPECT_EQ(standin("process-failed frame-render-exited 5000 map=https://maps.example/embed?q=1 "
                      "=https://www.fotoloom.test/upload"),
              "raised");
    ASSERT_TRUE(logged("script (function(failed)"));
    const std::string script = log("script (function(failed)").front();
    EXPECT_NE(script.find(R"(["map","https://maps.example/embed?q=1"])"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(["","https://www.fotoloom.test/upload"])"), std::string::npos) << script;
    EXPECT_NE(script.find(" in=https://www.fotoloom.test/albums"), std::string::npos) << script;
    on_main([] {});
    EXPECT_TRUE(log("navigate").empty());
    EXPECT_TRUE(log("reload").empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProcessFailures, ::testing::ValuesIn(failures),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace shell::win32::test
