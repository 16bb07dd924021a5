// The web view before it is ready: WebView2 builds it asynchronously, and
// what the window is asked meanwhile waits, in order; a window that goes
// first, or a creation that fails, leaves nothing waiting for ever.

#include "known_fault.hpp"
#include "webview_fixture.hpp"

namespace shell::win32::test {
namespace {

Cookie session_cookie() {
    Cookie c;
    c.name = "sid";
    c.value = "s1";
    c.domain = ".fotoloom.test";
    c.path = "/";
    c.secure = true;
    return c;
}

// The position of the first log line starting with `prefix`, or -1.
int position(const std::vector<std::string>& lines, const std::string& prefix) {
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].starts_with(prefix)) return int(i);
    return -1;
}

// This suite's own message box, not one of a suite running beside it.
HWND own_box() {
    for (HWND box = nullptr; (box = FindWindowExW(nullptr, box, L"#32770", L"WebViewTest")) != nullptr;) {
        DWORD process = 0;
        GetWindowThreadProcessId(box, &process);
        if (process == GetCurrentProcessId()) return box;
    }
    return nullptr;
}

using ReadinessTest = WebViewTest;

TEST_F(ReadinessTest, CallsMadeBeforeTheViewIsReadyRunOnceItIsInCallOrder) {
    standin("hold-creation on");
    open();
    auto listed = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
    on_main([&] {
        (void)window->navigate("https://www.fotoloom.test/albums");
        (void)window->eval("document.title = 'first'");
        window->set_cookie(session_cookie());
        (void)window->eval("document.title = 'second'");
        window->cookies([listed](Result<std::vector<Cookie>> r) { listed->set_value(std::move(r)); });
    });
    on_main([] {});
    EXPECT_TRUE(log("navigate").empty() && log("script").empty() && log("cookie-set").empty())
        << "nothing reaches a view that is not there yet";

    EXPECT_EQ(standin("complete-environment"), "ok");
    ASSERT_TRUE(logged("controller-requested"));
    EXPECT_EQ(standin("complete-controller"), "ok");
    auto answer = listed->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);

    ASSERT_TRUE(logged("script document.title = 'second'"));
    const auto lines = log();
    const int albums = position(lines, "navigate https://www.fotoloom.test/albums");
    const int first = position(lines, "script document.title = 'first'");
    const int cookie = position(lines, "cookie-set sid=s1");
    const int second = position(lines, "script document.title = 'second'");
    ASSERT_GE(albums, 0);
    EXPECT_LT(albums, cookie);
    EXPECT_LT(albums, first);
    EXPECT_LT(first, second);
    // Asked after the navigation, they are for the page it brings.
    for (int at : {first, second})
        EXPECT_TRUE(lines[std::size_t(at)].ends_with(" in=https://www.fotoloom.test/albums"))
            << lines[std::size_t(at)];
    auto cookies = answer.get();
    ASSERT_TRUE(cookies.ok()) << cookies.error();
    ASSERT_EQ(cookies->size(), 1u) << "the list comes after the cookie set before it";
    EXPECT_EQ((*cookies)[0].value, "s1");
}

// ExecuteScript called before a navigation's NavigationStarting runs in the
// document that navigation replaces: a script asked for after a navigation
// waits for it, held first load or not, and runs in the page it brings.
class ScriptAfterNavigation : public WebViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ScriptAfterNavigation, RunsInThePageTheNavigationBrings) {
    const bool held = GetParam();
    WindowOptions o = options();
    if (held) o.hold_first_load = std::chrono::minutes(5);
    open(o);
    if (!held) {
        ASSERT_TRUE(ready());
        ASSERT_TRUE(logged("completed 1 ok"));
    }
    on_main([&] {
        (void)window->navigate("https://www.fotoloom.test/albums");
        (void)window->eval("document.title = 'albums'");
    });
    if (held) {
        ASSERT_TRUE(logged("controller-created"));
        on_main([&] { window->release_first_load(); });
    }
    ASSERT_TRUE(logged("script document.title = 'albums'"));
    EXPECT_EQ(log("script "), std::vector<std::string>{
                                  "script document.title = 'albums' in=https://www.fotoloom.test/albums"});
}

INSTANTIATE_TEST_SUITE_P(FirstLoad, ScriptAfterNavigation, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Held" : "NotHeld"); });

TEST_F(ReadinessTest, CookiesSetBeforeTheViewIsReadyGoWithItsFirstRequest) {
    standin("hold-creation on");
    open();
    on_main([&] { window->set_cookie(session_cookie()); });
    EXPECT_EQ(standin("complete-environment"), "ok");
    ASSERT_TRUE(logged("controller-requested"));
    EXPECT_EQ(standin("complete-controller"), "ok");
    ASSERT_TRUE(ready());
    EXPECT_EQ(log("navigate ").front(), std::string("navigate ") + home + " cookies=sid=s1");
}

// The window's own address is asked for when the window is made: a
// navigation asked for while the view is being built comes later and
// replaces it, whether the first load is held or not.
class NavigationBeforeReady : public WebViewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NavigationBeforeReady, ReplacesTheFirstAddress) {
    const bool held = GetParam();
    standin("hold-creation on");
    WindowOptions o = options();
    if (held) o.hold_first_load = std::chrono::minutes(5);
    open(o);
    on_main([&] { (void)window->navigate("https://www.fotoloom.test/albums"); });
    EXPECT_EQ(standin("complete-environment"), "ok");
    ASSERT_TRUE(logged("controller-requested"));
    EXPECT_EQ(standin("complete-controller"), "ok");
    ASSERT_TRUE(logged("controller-created"));
    if (held) on_main([&] { window->release_first_load(); });
    ASSERT_TRUE(eventually([&] { return host.page_loads().size() >= 2; }));
    on_main([] {});
    EXPECT_EQ(host.page_loads(), (std::vector<std::string>{"started https://www.fotoloom.test/albums",
                                                           "finished https://www.fotoloom.test/albums"}));
    const auto asked = log("navigate ");
    ASSERT_FALSE(asked.empty());
    EXPECT_TRUE(asked.back().starts_with("navigate https://www.fotoloom.test/albums ")) << asked.back();
}

INSTANTIATE_TEST_SUITE_P(FirstLoad, NavigationBeforeReady, ::testing::Values(false, true),
                         [](const auto& p) { return std::string(p.param ? "Held" : "NotHeld"); });

struct Gone {
    const char* name;
    bool environment_first;  // the environment is made before the window goes
};

class WindowGoneBeforeReady : public WebViewTest, public ::testing::WithParamInterface<Gone> {};

// Whatever was asked gets its answer, and no view is left behind in a
// window that no longer exists.
TEST_P(WindowGoneBeforeReady, LeavesNothingWaitingAndNoViewBehind) {
    standin("hold-creation on");
    open();
    auto listed = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
    on_main([&] {
        window->cookies([listed](Result<std::vector<Cookie>> r) { listed->set_value(std::move(r)); });
    });
    if (GetParam().environment_first) {
        EXPECT_EQ(standin("complete-environment"), "ok");
        ASSERT_TRUE(logged("controller-requested"));
    }
    on_main([&] { (void)window->destroy(); });
    EXPECT_FALSE(IsWindow(hwnd));
    auto answer = listed->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(answer.get().ok());

    // The runtime finishes what it started after the window went.
    if (!GetParam().environment_first) {
        EXPECT_EQ(standin("complete-environment"), "ok");
        on_main([] {});
    }
    if (!log("controller-requested").empty()) {
        EXPECT_EQ(standin("complete-controller"), "ok");
        ASSERT_TRUE(logged("controller-"));
    }
    on_main([] {});
    EXPECT_TRUE(log("navigate").empty()) << "nothing loads in a window that is gone";
    EXPECT_TRUE(log("controller-created").empty() || state("closed") == "1") << standin("state");
}

INSTANTIATE_TEST_SUITE_P(Stages, WindowGoneBeforeReady,
                         ::testing::Values(Gone{"BeforeTheEnvironment", false},
                                           Gone{"BeforeTheController", true}),
                         [](const auto& p) { return std::string(p.param.name); });

struct Failure {
    const char* name;
    const char* command;    // the creation-result command that makes it fail
    const char* step;       // named in the error
    const char* requested;  // the log line of each attempt
    std::size_t attempts = 3;
};

class CreationFails : public WebViewTest, public ::testing::WithParamInterface<Failure> {};

// A creation that keeps failing is tried three times (once, when the
// failure lasts for the process); then the calls that waited get the
// failure, the user is told in a box, and the window stays usable as a
// window. The environment call may refuse by itself, its handler unused.
TEST_P(CreationFails, CallsWaitingForTheViewGetTheFailure) {
    standin(GetParam().command);
    open();
    ASSERT_TRUE(window) << "the window is made, whatever the view does";
    auto listed = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
    on_main([&] {
        (void)window->eval("document.title = 'lost'");
        window->cookies([listed](Result<std::vector<Cookie>> r) { listed->set_value(std::move(r)); });
    });
    auto answer = listed->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto cookies = answer.get();
    ASSERT_FALSE(cookies.ok());
    EXPECT_NE(cookies.error().find(GetParam().step), std::string::npos) << cookies.error();
    EXPECT_EQ(log(GetParam().requested).size(), GetParam().attempts);
    EXPECT_TRUE(log("script").empty());

    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = own_box()) != nullptr; })) << "the user is told";
    wchar_t shown[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, shown, 1024);
    EXPECT_NE(narrow(shown).find(GetParam().step), std::string::npos) << narrow(shown);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(box); }));

    Result<void> shown_window = error("not run");
    on_main([&] { shown_window = window->show(); });
    EXPECT_TRUE(shown_window.ok());
}

const Failure creation_failures[] = {
    {"Environment", "creation-result environment 0x80070005", "environment", "environment-requested"},
    {"Controller", "creation-result controller 0x80004005", "controller", "controller-requested"},
    // Options that differ from the running browser process's: lasting.
    {"EnvironmentInvalidState", "creation-result environment 0x8007139f", "environment",
     "environment-requested", 1},
    {"ControllerInvalidState", "creation-result controller 0x8007139f", "controller", "controller-requested",
     1},
    // Refused by the call itself: a data folder that cannot be made, a full
    // disk (both may pass), the runtime uninstalled, the wrong COM mode.
    {"CallAccessDenied", "creation-result environment-call 0x80070005", "environment", "environment-refused"},
    {"CallDiskFull", "creation-result environment-call 0x80070070", "environment", "environment-refused"},
    {"CallProductUninstalled", "creation-result environment-call 0x8007064e", "environment",
     "environment-refused", 1},
    {"CallChangedMode", "creation-result environment-call 0x80010106", "environment", "environment-refused",
     1},
};

INSTANTIATE_TEST_SUITE_P(Steps, CreationFails, ::testing::ValuesIn(creation_failures),
                         [](const auto& p) { return std::string(p.param.name); });

// The runtime gives up a controller whose parent window goes first: E_ABORT,
// from inside DestroyWindow. The window is going, so that is nobody's
// failure: nothing is tried again and nobody is told, also when it ends the
// last attempt.
TEST_F(ReadinessTest, AWindowDestroyedWhileItsViewIsBuiltEndsItQuietly) {
    standin("hold-creation on");
    open();
    auto listed = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
    on_main([&] {
        window->cookies([listed](Result<std::vector<Cookie>> r) { listed->set_value(std::move(r)); });
    });
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(eventually([&] { return log("environment-requested").size() == attempt; }));
        EXPECT_EQ(standin("complete-environment"), "ok");
        ASSERT_TRUE(eventually([&] { return log("controller-requested").size() == attempt; }));
        if (attempt < 3) {
            EXPECT_EQ(standin("complete-controller 0x80004005"), "ok");
        }
    }
    on_main([&] { (void)window->destroy(); });
    EXPECT_FALSE(log("controller-failed 0x80004004").empty()) << "given up before DestroyWindow returned";
    auto answer = listed->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_FALSE(answer.get().ok());
    on_main([] {});
    on_main([] {});
    EXPECT_EQ(own_box(), nullptr) << "nobody to tell";
    EXPECT_EQ(log("environment-requested").size(), 3u);
}

TEST_F(ReadinessTest, ACreationThatFailsOnceIsTriedAgain) {
    standin("hold-creation on");
    open();
    on_main([&] { (void)window->eval("document.title = 'kept'"); });
    EXPECT_EQ(standin("complete-environment 0x80070020"), "ok");  // a sharing violation
    ASSERT_TRUE(eventually([&] { return log("environment-requested").size() == 2; }));
    EXPECT_EQ(standin("complete-environment"), "ok");
    ASSERT_TRUE(logged("controller-requested"));
    EXPECT_EQ(standin("complete-controller"), "ok");
    ASSERT_TRUE(ready());
    EXPECT_TRUE(logged("script document.title = 'kept'"));
    EXPECT_EQ(own_box(), nullptr) << "nothing to tell";
}

}  // namespace
}  // namespace shell::win32::test
