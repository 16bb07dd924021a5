// The home action from the tray and the new-window policy.

#include "fotoloom/navigation.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.hpp"
#include "fotoloom/build_settings.hpp"

namespace fotoloom::testing {
namespace {

// These tests check which addresses leave the application and where the main window goes.
// New-window requests, clicks on the tray's refresh item, direct calls to the handler and the
// tray:action event are driven through the testing shell, whose record of opened addresses, window
// labels and navigate calls is then compared. Navigation is queued work, so the shell is drained
// before the window or its calls are read.
const std::string home(build::home_url);

class Navigation : public AppOnTestShell {
protected:
    // The count covers the whole life of the window, so callers compare two readings. Draining
    // first lets a queued navigation show up in the second one.
    int navigations() {
        shell.drain();
        auto calls = shell.window("main")->calls;
        return int(
            std::count_if(calls.begin(), calls.end(), [](auto& c) { return c.starts_with("navigate("); }));
    }
};

TEST_F(Navigation, NewWindowRequestsNeverOpenAWindow) {
    start();
    struct Case {
        std::string url;
        bool opened;
    };
    const Case cases[] = {
        {"about:blank", false},
        {"about:blank#blocked", false},
        {"https://partner.example/offer?id=7", true},
        {"http://partner.example/", true},
        {"HTTPS://Partner.example/", true},
        {"mailto:help@fotoloom.com", true},
        {"tel:+441234567890", true},
        // Only the schemes above leave the application.
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"vbscript:msgbox", false},
        {"ms-settings:privacy", false},
        {"zoommtg://join?confno=1", false},
        {"steam://run/10", false},
        {"smb://server/share", false},
        {" https://partner.example/", false},
        {"//partner.example/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // The shell keeps each opened address across the loop, so a case is judged by growth: one
        // more entry, or none.
        const auto before = shell.opened_urls();
        shell.new_window_request("main", c.url);
        auto after = shell.opened_urls();
        if (c.opened) {
            ASSERT_EQ(after.size(), before.size() + 1) << c.url;
            EXPECT_EQ(after.back(), c.url);
        } else {
            EXPECT_EQ(after.size(), before.size()) << c.url;
        }
    }
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(shell.window("main")->url, home) << "the main window stays on its page";
}

TEST_F(Navigation, LinksForANewTabReachTheSameRule) {
    start();
    // The opener's link interception hands target "_blank" and Ctrl/Shift
    // clicks to the new-window handler.
    EXPECT_TRUE(shell.links_intercepted());
    shell.new_window_request("main", "https://blog.fotoloom.com/post");
    shell.new_window_request("main", "file:///home/u/.ssh/id_rsa");
    EXPECT_EQ(shell.opened_urls(), std::vector<std::string>{"https://blog.fotoloom.com/post"});
}

TEST_F(Navigation, RefreshFromTheTrayGoesHomeFromAnyPage) {
    start();
    for (std::string page : {"https://www.fotoloom.com/albums/42", "https://elsewhere.example/page"}) {
        // Reporting a started load moves the window's recorded address off the home page;
        // otherwise the check after the refresh would pass without any navigation.
        shell.page_load("main", shell::PageLoadEvent::Kind::started, page);
        ASSERT_EQ(shell.window("main")->url, page);
        ASSERT_TRUE(shell.click_menu("main-tray", "extra:refresh"));
        shell.drain();
        EXPECT_EQ(shell.window("main")->url, home);
    }
}

TEST_F(Navigation, TrayActionPayloads) {
    auto app = start();
    struct Case {
        std::string payload;
        bool goes_home;
    };
    // Surrounding quotes are dropped, even doubled ones, and the rest must equal refresh exactly:
    // a capital, a trailing space or the extra: prefix makes it another action.
    const Case cases[] = {
        {"\"refresh\"", true},  {"refresh", true},       {"\"\"refresh\"\"", true},    {"\"other\"", false},
        {"\"Refresh\"", false}, {"\"refresh \"", false}, {"\"extra:refresh\"", false}, {"", false},
    };
    for (const auto& c : cases) {
        const int before = navigations();
        handle_tray_action(app, c.payload);
        EXPECT_EQ(navigations(), before + (c.goes_home ? 1 : 0)) << c.payload;
    }
    // Through the event, from another thread.
    const int before = navigations();
    ASSERT_TRUE(app.emit("tray:action", "refresh").ok());
    ASSERT_TRUE(app.emit("tray:action", "something-else").ok());
    // One navigation for the two events: refresh adds it, something-else adds none.
    EXPECT_EQ(navigations(), before + 1);
}

TEST(NavigationWithoutMainWindow, HomeActionDoesNothing) {
    shell::testing::TestShell shell;
    // The plain builder is started without assemble, so no window labelled main exists and both
    // calls must cope with that.
    auto app = shell.start(shell.builder());
    navigate_home(app);
    handle_tray_action(app, "\"refresh\"");
    shell.drain();
    EXPECT_TRUE(shell.window_labels().empty());
}

}  // namespace
}  // namespace fotoloom::testing
