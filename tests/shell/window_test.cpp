// Windows through the portable core: labels, the thread rule, cookies.

#include <gtest/gtest.h>

#include <thread>

#include "shell/testing/test_shell.hpp"

namespace shell {
namespace {

WindowOptions options(std::string label) {
    WindowOptions o;
    o.label = std::move(label);
    o.url = "https://x.example/";
    return o;
}

// shell is declared before app, so on teardown the App goes first and the shell that started it
// last.
class Windows : public ::testing::Test {
protected:
    void SetUp() override { app = shell.start(shell.builder()); }
    // ASSERT_TRUE leaves only the lambda, so after a failed creation the test goes on with a
    // default-constructed Window and the failure already recorded. w is filled through a reference
    // and read right after on_main, which relies on the lambda having finished by then.
    Window create(const std::string& label) {
        Window w;
        EXPECT_TRUE(shell.on_main([&] {
            auto r = app.create_window(options(label));
            ASSERT_TRUE(r.ok()) << r.error();
            w = r.value();
        }));
        return w;
    }
    testing::TestShell shell;
    App app;
};

TEST_F(Windows, LabelsAreUnique) {
    create("main");
    // Stays empty if the lambda never runs, which keeps that case apart from a creation that ran
    // and was refused.
    std::optional<Result<Window>> second;
    ASSERT_TRUE(shell.on_main([&] { second = app.create_window(options("main")); }));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->ok());
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
    EXPECT_TRUE(app.get_window("main"));
    EXPECT_FALSE(app.get_window("other"));
}

TEST_F(Windows, CreatedOnlyOnTheMainThread) {
    // The test body is not on the shell's main thread, so this direct call must be refused, and
    // without leaving a label behind.
    EXPECT_FALSE(app.create_window(options("main")).ok());
    EXPECT_TRUE(shell.window_labels().empty());
}

TEST_F(Windows, OperationsFromAnotherThreadRunOnTheMainThread) {
    Window w = create("main");
    // The worker gets its own copy of the handle, and mutable makes that copy non-const. Its calls
    // still have to show up in the record of "main".
    std::thread([w]() mutable {
        EXPECT_TRUE(w.show().ok());
        EXPECT_TRUE(w.navigate("https://x.example/next").ok());
        EXPECT_TRUE(w.set_always_on_top(true).ok());
    }).join();
    // An ok result is not taken as proof that the operation has been carried out: the main
    // thread's work is drained before the record is read.
    shell.drain();
    const auto record = shell.window("main");
    EXPECT_EQ(record->calls, (std::vector<std::string>{"show", "navigate(https://x.example/next)",
                                                       "set_always_on_top(true)"}));
    EXPECT_TRUE(record->visible);
    EXPECT_EQ(record->url, "https://x.example/next");
}

TEST_F(Windows, DestroyedWindowLeavesTheRegistry) {
    Window w = create("main");
    ASSERT_TRUE(shell.on_main([&] { ASSERT_TRUE(w.destroy().ok()); }));
    EXPECT_FALSE(app.get_window("main"));
    EXPECT_TRUE(app.windows().empty());
    // The label has to be free again, not just missing from lookups.
    ASSERT_TRUE(shell.on_main([&] { EXPECT_TRUE(app.create_window(options("main")).ok()); }));
}

TEST_F(Windows, CookiesListedFromAWorkerButRefusedOnTheMainThread) {
    Window w = create("main");
    Cookie c;
    c.name = "session";
    c.value = "abc";
    c.domain = ".fotoloom.com";
    c.path = "/";
    shell.put_cookie(c);

    std::optional<Result<std::vector<Cookie>>> on_main;
    ASSERT_TRUE(shell.on_main([&] { on_main = w.cookies(); }));
    ASSERT_TRUE(on_main);
    EXPECT_FALSE(on_main->ok()) << "it would wait for itself";

    auto listed = w.cookies();
    ASSERT_TRUE(listed.ok()) << listed.error();
    EXPECT_EQ(listed.value(), std::vector<Cookie>{c});

    shell.fail_cookie_listing("profile locked");
    auto failed = w.cookies();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "profile locked");
}

TEST_F(Windows, ACookieListingThatIsNeverAnsweredEndsWithinItsBound) {
    Window w = create("main");
    shell.lose_cookie_answers(true);
    auto lost = w.cookies();
    ASSERT_FALSE(lost.ok());
    // Compared whole, so a change to the bound or to the wording has to be made here too.
    EXPECT_EQ(lost.error(), "no cookie list from the web view within 10 s");
    shell.lose_cookie_answers(false);
    EXPECT_TRUE(w.cookies().ok()) << "the next listing is answered again";
}

TEST_F(Windows, OperationsAfterTheLoopEndedAreRefused) {
    Window w = create("main");
    app.exit(0);
    // Waiting for the exit code first makes sure the loop has ended; without it the calls below
    // could still reach a running one.
    ASSERT_EQ(shell.wait_exit(), 0);
    EXPECT_FALSE(w.navigate("https://x.example/").ok());
    EXPECT_FALSE(w.set_cookie(Cookie{}).ok());
    EXPECT_FALSE(w.cookies().ok());
}

TEST(WindowEvents, ListenersSeeCloseRequestsAndMayKeepTheWindow) {
    testing::TestShell shell;
    int seen = 0;
    auto builder = shell.builder();
    builder.on_window_event([&](const App&, const Window& w, WindowEvent& e) {
        // Other event kinds are skipped, so seen counts close requests alone.
        if (e.kind != WindowEvent::Kind::close_requested) return;
        ++seen;
        if (w.label() == "keep") e.prevent_close();
    });
    auto app = shell.start(std::move(builder));
    ASSERT_TRUE(shell.on_main([&] {
        ASSERT_TRUE(app.create_window(options("keep")).ok());
        ASSERT_TRUE(app.create_window(options("go")).ok());
    }));
    // False means the window stayed. Both requests reach the listener, hence the count of 2, but
    // only "keep" gets prevent_close, so "go" is the label that disappears.
    EXPECT_FALSE(shell.request_close("keep"));
    EXPECT_TRUE(shell.request_close("go"));
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"keep"});
}

TEST(PageLoad, HookSeesEveryLoadOfEveryWebView) {
    testing::TestShell shell;
    std::vector<std::string> loads;
    auto builder = shell.builder();
    builder.on_page_load([&](const App&, const Window& w, const PageLoadEvent& e) {
        // An event becomes one line of label, kind and address, so a single comparison of the
        // vector also checks the order.
        loads.push_back(w.label() + (e.kind == PageLoadEvent::Kind::finished ? " finished " : " started ") +
                        e.url);
    });
    auto app = shell.start(std::move(builder));
    ASSERT_TRUE(shell.on_main([&] { ASSERT_TRUE(app.create_window(options("main")).ok()); }));
    shell.page_load("main", PageLoadEvent::Kind::started, "https://x.example/a");
    shell.page_load("main", PageLoadEvent::Kind::finished, "https://x.example/a");
    EXPECT_EQ(loads, (std::vector<std::string>{"main started https://x.example/a",
                                               "main finished https://x.example/a"}));
}

}  // namespace
}  // namespace shell
