// The application handle: managed state, events, main-thread dispatch.

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell/testing/test_shell.hpp"

namespace shell {
namespace {

struct Counter {
    int value = 0;
};
// Never registered, so that asking for it shows the null result.
struct Other {};

TEST(ManagedState, OnePerTypeVisibleFromAnyThread) {
    testing::TestShell shell;
    auto app = shell.start(shell.builder());
    auto first = std::make_shared<Counter>(Counter{1});
    EXPECT_TRUE(app.manage(first));
    // The refused call must also leave the first object in place, which the pointer comparison
    // below checks; equal values would not prove it.
    EXPECT_FALSE(app.manage(std::make_shared<Counter>(Counter{2}))) << "a type is registered once";
    EXPECT_EQ(app.state<Counter>(), first);
    EXPECT_EQ(app.state<Other>(), nullptr);

    std::shared_ptr<Counter> seen;
    // The thread works on its own copy of the handle, and join() finishes the write to seen before
    // the test reads it.
    std::thread([&, copy = app] { seen = copy.state<Counter>(); }).join();
    EXPECT_EQ(seen, first);
    std::shared_ptr<Counter> seen_on_main;
    ASSERT_TRUE(shell.on_main([&] { seen_on_main = app.state<Counter>(); }));
    EXPECT_EQ(seen_on_main, first);
}

Config with_own_site(std::string home) {
    Config config;
    config.own_sites.home = std::move(home);
    return config;
}

TEST(Events, ReachEveryListenerOfTheNameAndEveryWebView) {
    testing::TestShell shell;
    auto app = shell.start(shell.builder(), with_own_site("https://x.example/"));
    // An ASSERT inside the lambda returns from the lambda alone, not from the test.
    ASSERT_TRUE(shell.on_main([&] {
        for (std::string label : {"one", "two"}) {
            WindowOptions o;
            o.label = label;
            o.url = "https://x.example/";
            ASSERT_TRUE(app.create_window(o).ok());
        }
    }));
    std::vector<std::string> a, b, other;
    app.listen("settings:changed", [&](const std::string& p) { a.push_back(p); });
    app.listen("settings:changed", [&](const std::string& p) { b.push_back(p); });
    app.listen("tray:action", [&](const std::string& p) { other.push_back(p); });

    // The listeners' vectors are checked with no drain in between, so listeners have to run before
    // emit returns. They receive the payload as JSON text, which is why the plain string refresh
    // arrives below with its quotes.
    ASSERT_TRUE(app.emit("settings:changed", nlohmann::json{{"alwaysOnTop", true}}).ok());
    EXPECT_EQ(a, std::vector<std::string>{R"({"alwaysOnTop":true})"});
    EXPECT_EQ(b, a);
    EXPECT_TRUE(other.empty());

    ASSERT_TRUE(app.emit("tray:action", "refresh").ok());
    EXPECT_EQ(other, std::vector<std::string>{R"("refresh")"});

    // Scripts are looked at after the queue is drained, unlike the listeners' results. Two emits
    // give two scripts in each window, in the order of the calls.
    shell.drain();
    for (std::string label : {"one", "two"}) {
        const auto scripts = shell.window(label)->scripts;
        ASSERT_EQ(scripts.size(), 2u) << label;
        // The literal is split because a raw string ends at the first parenthesis followed by a
        // quote. In the CustomEvent() seen here the closing parenthesis belongs to the delimiter,
        // so the expected text reads CustomEvent("settings:changed", and so on. The origin is the
        // window's URL without its trailing slash.
        EXPECT_EQ(scripts[0],
                  R"(if (location.origin === "https://x.example") window.dispatchEvent(new CustomEvent()"
                  R"("settings:changed", {detail: {"alwaysOnTop":true}}));)");
        EXPECT_EQ(scripts[1], R"(if (location.origin === "https://x.example") window.dispatchEvent()"
                              R"(new CustomEvent("tray:action", {detail: "refresh"}));)");
    }
}

TEST(Events, NameAndPayloadCannotBreakOutOfTheScript) {
    testing::TestShell shell;
    auto app = shell.start(shell.builder(), with_own_site("https://x.example/"));
    ASSERT_TRUE(shell.on_main([&] {
        WindowOptions o;
        o.label = "main";
        o.url = "https://x.example/";
        ASSERT_TRUE(app.create_window(o).ok());
    }));
    // Both strings try to close the literal and the call and then start a statement of their own.
    // In the expected script each inner quote has a backslash before it, so the name
    // a"));alert(1);// stays one string literal. The </script> text goes through unchanged.
    ASSERT_TRUE(app.emit("a\"));alert(1);//", std::string("\"));alert(2);//</script>")).ok());
    shell.drain();
    const auto scripts = shell.window("main")->scripts;
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0],
              R"(if (location.origin === "https://x.example") window.dispatchEvent(new CustomEvent()"
              R"("a\"));alert(1);//", {detail: "\"));alert(2);//</script>"}));)");
}

// The window may go anywhere; the application's events follow it only on
// the service's sites. Each script also checks, in the page, that the
// document is still at the origin the window last reported, since the page
// may have moved on by the time it runs.
TEST(Events, ReachOnlyPagesOfTheServicesOwnSites) {
    testing::TestShell shell;
    Config config = with_own_site("https://www.fotoloom.example/");
    // A listed domain also covers its subdomains and other ports: login.fotoloom-id.example:8443
    // below hears events.
    config.own_sites.domains = {"fotoloom-id.example"};
    auto app = shell.start(shell.builder(), config);
    ASSERT_TRUE(shell.on_main([&] {
        WindowOptions o;
        o.label = "main";
        o.url = "https://www.fotoloom.example/";
        ASSERT_TRUE(app.create_window(o).ok());
    }));
    struct Case {
        std::string url;
        std::string origin;  // empty: the page hears nothing
    };
    // The expected origin is scheme, host and any explicit port, without the path, so /albums
    // drops out and :8443 stays. The refused hosts include one that merely ends in similar letters
    // and one that has the home host as a prefix, so a plain substring or prefix comparison would
    // fail here.
    const Case cases[] = {
        {"https://www.fotoloom.example/albums", "https://www.fotoloom.example"},
        {"https://accounts.example.org/login?next=1", ""},
        {"https://login.fotoloom-id.example:8443/", "https://login.fotoloom-id.example:8443"},
        {"http://www.fotoloom.example/", ""},  // not over https, as the home is
        {"https://notfotoloom.example/", ""},
        {"https://www.fotoloom.example.evil.example/", ""},
        {"about:blank", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Reporting the start of a load is enough to move the window to the new address; no
        // finished event is sent.
        shell.page_load("main", PageLoadEvent::Kind::started, c.url);
        // One window serves all the cases and its scripts pile up, so each case measures growth
        // from here. For the first case that hears the event, the count goes from 0 to 1.
        const auto before = shell.window("main")->scripts.size();
        ASSERT_TRUE(app.emit("updater:status", nlohmann::json{{"status", "error"}}).ok());
        shell.drain();
        const auto scripts = shell.window("main")->scripts;
        if (c.origin.empty()) {
            EXPECT_EQ(scripts.size(), before);
            continue;
        }
        ASSERT_EQ(scripts.size(), before + 1);
        // The closing quote is part of the prefix, so an origin with something added, such as a
        // port, does not match.
        EXPECT_TRUE(scripts.back().starts_with("if (location.origin === \"" + c.origin + "\") "))
            << scripts.back();
    }
}

TEST(Opener, OnlyWebMailAndTelephoneAddressesLeaveTheApplication) {
    testing::TestShell shell;
    auto app = shell.start(shell.builder());
    struct Case {
        std::string url;
        bool opened;
    };
    const Case cases[] = {
        {"https://x.example/", true},
        {"HTTP://x.example/", true},
        {"mailto:a@x.example", true},
        {"tel:+441234", true},
        {"file:///C:/Windows/notepad.exe", false},
        {"C:\\Windows\\notepad.exe", false},
        {"\\\\server\\share\\run.bat", false},
        {"ms-settings:privacy", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto before = shell.opened_urls().size();
        EXPECT_EQ(app.open_url(c.url).ok(), c.opened) << c.url;
        // The result alone is not enough: a refused address must add nothing to the opened list,
        // and an accepted one must add exactly one entry.
        EXPECT_EQ(shell.opened_urls().size(), before + (c.opened ? 1 : 0)) << c.url;
    }
}

TEST(Dispatch, RunsInOrderOnTheMainThreadAndIsRefusedAfterExit) {
    testing::TestShell shell;
    auto app = shell.start(shell.builder());
    std::vector<int> order;
    // Atomic because the tasks write it on another thread than the test's. The order vector has no
    // lock: the tasks append to it one after another on the main thread, and the test reads it
    // after drain().
    std::atomic<bool> all_on_main = true;
    for (int i = 0; i < 20; ++i) {
        // i is captured by value because a task may run after the loop has moved on; the other
        // captures outlive the drain below.
        ASSERT_TRUE(app.dispatch([&, i] {
            if (!app.on_main_thread()) all_on_main = false;
            order.push_back(i);
        }));
    }
    shell.drain();
    ASSERT_EQ(order.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order[std::size_t(i)], i);
    EXPECT_TRUE(all_on_main);
    // The test body runs on a thread of its own, so the same question gets the opposite answer
    // here than inside the tasks.
    EXPECT_FALSE(app.on_main_thread());

    app.exit(0);
    // Waiting comes first because exit is asked for from another thread; dispatch is expected to
    // refuse once the loop has ended, not from the moment exit is called.
    ASSERT_EQ(shell.wait_exit(), 0);
    EXPECT_FALSE(app.dispatch([] {})) << "the loop has ended";
}

}  // namespace
}  // namespace shell
