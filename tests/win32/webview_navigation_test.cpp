// What the adapter makes of WebView2's navigation events where they say
// less than they seem to: completions that fail without the network being
// at fault (a file download, a new window handled), pages the browser's own
// keys reload, addresses a page changes by itself, and the process
// failures that the application must recover from itself.

#include <algorithm>

#include "webview_fixture.hpp"

namespace shell::win32::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* albums = "https://www.fotoloom.test/albums";

class Navigations : public WebViewTest {
protected:
    // The window open on the home page, loaded.
    void open_home() {
        auto o = options();
        o.on_new_window = [](const std::string&) {};
        open(o);
        ASSERT_TRUE(ready());
        ASSERT_TRUE(settled(1));
    }
    // Every reported load has finished, `started` of them at least.
    bool settled(std::size_t started, std::chrono::milliseconds timeout = 20s) {
        return eventually(
            [&] {
                const auto loads = host.page_loads();
                const auto starts = std::count_if(loads.begin(), loads.end(), [](const std::string& l) {
                    return l.rfind("started ", 0) == 0;
                });
                return std::size_t(starts) >= started && loads.size() == 2 * std::size_t(starts);
            },
            timeout);
    }
    std::size_t count(const std::string& prefix) { return log(prefix).size(); }
    // The page's content process ends: the host loads again what the
    // adapter says the page was.
    bool reloaded_at(const std::string& url) {
        standin("reset");
        standin("process-failed render-exited");
        return logged("navigate " + url);
    }
};

// A link to a file ends its navigation as failed (CONNECTION_ABORTED, no
// HTTP status), its DownloadStarting before or after that: the page stays
// and nothing is retried, so the file is saved once.
TEST_F(Navigations, ALinkToAFileIsNoFailedPage) {
    open_home();
    for (const char* order : {"before", "after"}) {
        SCOPED_TRACE(order);
        standin("reset");
        const std::string file = std::string("https://www.fotoloom.test/report-") + order + ".pdf";
        standin("download-link " + file + " report-" + order + ".pdf " + order);
        const auto before = host.page_loads().size() / 2;
        standin("load " + file + " user");
        ASSERT_TRUE(logged("download-starting report-"));
        ASSERT_TRUE(settled(before + 1));
        on_main([] {});
        EXPECT_TRUE(host.load_failures().empty()) << host.load_failures().front();
        EXPECT_EQ(state("source"), home);
        EXPECT_EQ(count("download-starting"), 1u);
        EXPECT_EQ(count("navigate"), 0u);
        standin(std::string("download-complete report-") + order + ".pdf");
    }
    EXPECT_TRUE(reloaded_at(home)) << "the page is still where it was";
}

// The same completion with no download behind it is a connection cut off.
TEST_F(Navigations, AConnectionCutOffIsStillAFailedPage) {
    open_home();
    standin(std::string("fail-load ") + albums + " 9");  // CONNECTION_ABORTED
    on_main([&] { (void)window->navigate(albums); });
    ASSERT_TRUE(eventually([&] { return !host.load_failures().empty(); }));
    EXPECT_EQ(host.load_failures(), std::vector<std::string>{albums});
    EXPECT_TRUE(settled(2));
}

// The runtime may complete one navigation twice: cut off, then loaded by
// its own retry about a second later. The page that loaded is the page:
// no failure is reported, and the load finishes once.
TEST_F(Navigations, ACutOffThatTheRuntimeRetriesIntoAPageIsNoFailure) {
    open_home();
    standin(std::string("retry-load ") + albums + " 1000");
    on_main([&] { (void)window->navigate(albums); });
    ASSERT_TRUE(logged("load-retried "));
    // Longer than a failure is held for a download that may still start.
    ASSERT_TRUE(settled(2, 30s));
    EXPECT_FALSE(eventually([&] { return !host.load_failures().empty(); }, 5s));
    EXPECT_EQ(state("source"), albums);
    const auto loads = host.page_loads();
    EXPECT_EQ(
        std::vector<std::string>(loads.end() - 2, loads.end()),
        (std::vector<std::string>{std::string("started ") + albums, std::string("finished ") + albums}));
}

// A server's answer is a page, whatever its status: WebView2 completes a
// 4xx or 5xx as failed, with its HttpStatusCode.
TEST_F(Navigations, AnErrorStatusFromTheServerIsAPage) {
    open_home();
    for (const char* code : {"404", "500", "503"}) {
        const std::string url = std::string("https://www.fotoloom.test/status/") + code;
        standin("page-status " + url + " " + code);
        on_main([&] { (void)window->navigate(url); });
        ASSERT_TRUE(eventually([&] {
            const auto done = log("completed");
            return !done.empty() && done.back().find(std::string(" http=") + code) != std::string::npos;
        }));
        ASSERT_TRUE(settled(1));
    }
    on_main([] {});
    EXPECT_TRUE(host.load_failures().empty());
}

// A new window the adapter handled can end, in the window that asked, with
// a failed completion to its address (WebView2Feedback #5257): that is not
// the window's page, neither failed nor to be loaded again.
TEST_F(Navigations, ANewWindowHandledIsNotTheWindowsPage) {
    open_home();
    EXPECT_EQ(standin("new-window https://example.org/page user"), "handled=1");
    ASSERT_TRUE(eventually([&] { return count("completed") >= 2; }));
    on_main([] {});
    on_main([] {});
    EXPECT_TRUE(host.load_failures().empty()) << host.load_failures().front();
    for (auto& load : host.page_loads()) EXPECT_EQ(load.find("example.org"), std::string::npos) << load;
    EXPECT_TRUE(reloaded_at(home));
}

// Single-page services change the address without a navigation of the
// document: a crash brings back the address the user was on.
TEST_F(Navigations, ACrashComesBackAtTheAddressThePageMovedTo) {
    open_home();
    standin("same-document https://www.fotoloom.test/albums/42?sort=date");
    EXPECT_TRUE(reloaded_at("https://www.fotoloom.test/albums/42?sort=date"));
}

// The browser's keys stay on: F5 on the shell's own page reloads it with
// every event of a navigation. It is not a page load of the service, and
// it does not become the address to recover.
TEST_F(Navigations, TheOwnPageReloadedIsNotAPageOfTheService) {
    open_home();
    on_main([&] { (void)window->show_local_page("<title>Offline</title><p>offline</p>"); });
    ASSERT_TRUE(logged("local-page Offline"));
    ASSERT_TRUE(eventually([&] { return count("completed") >= 2; }));
    EXPECT_EQ(standin("key reload"), "ok");
    ASSERT_TRUE(logged("reload about:blank"));
    ASSERT_TRUE(eventually([&] { return count("completed") >= 3; }));
    on_main([] {});
    for (auto& load : host.page_loads()) EXPECT_EQ(load.find("about:blank"), std::string::npos) << load;
    EXPECT_TRUE(reloaded_at(home));
}

// The window may go anywhere; while its top document is not the service's
// the title names that document's host, and the service's pages and the
// shell's own page have the product's name alone.
TEST_F(Navigations, TheTitleNamesTheHostOfAPageOfAnotherSite) {
    open_home();
    auto shows = [&](const std::string& expected) {
        return eventually([&] {
            wchar_t text[256]{};
            GetWindowTextW(hwnd, text, 256);
            return narrow(text) == expected;
        });
    };
    EXPECT_TRUE(shows(title));
    standin("load https://accounts.example.org/login?next=%2F user");
    EXPECT_TRUE(shows(title + " \u2014 accounts.example.org"));
    on_main([&] { (void)window->show_local_page("<title>Offline</title><p>offline</p>"); });
    EXPECT_TRUE(shows(title));
    standin("load https://fotoloom.test.evil.example/ user");
    EXPECT_TRUE(shows(title + " \u2014 fotoloom.test.evil.example"));
    on_main([&] { (void)window->navigate(albums); });
    EXPECT_TRUE(shows(title));
}

// A navigation replaced by another once it has begun still raised its
// NavigationStarting: each load reported ends, and the newer is the page.
TEST_F(Navigations, ANavigationReplacedAfterItBeganEndsAndTheNewerIsThePage) {
    open_home();
    on_main([&] {
        (void)window->navigate("https://www.fotoloom.test/first");
        (void)window->navigate(albums);
    });
    ASSERT_TRUE(eventually([&] { return count("completed") >= 3; }));
    EXPECT_TRUE(settled(2));
    EXPECT_TRUE(host.load_failures().empty());
    EXPECT_TRUE(reloaded_at(albums));
}

// WebView2 repeats RenderProcessUnresponsive every few seconds while the
// page is busy. A page busy for a few seconds is left to finish its work.
TEST_F(Navigations, APageBusyForAFewSecondsIsLeftAlone) {
    open_home();
    on_main([&] { (void)window->navigate(albums); });
    ASSERT_TRUE(settled(2));
    standin("reset");
    standin("process-failed render-unresponsive 1000");
    ASSERT_TRUE(eventually([&] { return count("process-failed 2") >= 4; }));
    standin("page-responsive");
    on_main([] {});
    EXPECT_EQ(count("navigate"), 0u) << "a busy page was loaded again";
}

// One that stays unresponsive past the bound is loaded again, once.
TEST_F(Navigations, APageStuckForHalfAMinuteIsLoadedAgainOnce) {
    open_home();
    on_main([&] { (void)window->navigate(albums); });
    ASSERT_TRUE(settled(2));
    standin("reset");
    standin("process-failed render-unresponsive 2000");
    ASSERT_TRUE(logged(std::string("navigate ") + albums, 120s));
    standin("page-responsive");
    on_main([] {});
    EXPECT_EQ(count("navigate"), 1u);
}

}  // namespace
}  // namespace shell::win32::test
