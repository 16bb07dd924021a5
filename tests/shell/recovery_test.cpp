// A window's page kept alive by the core, driven through the testing shell:
// the offline page and its retries, and reloads after the content process
// ends. The shell's clock moves only when a test moves it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <thread>

#include "shell/page_recovery.hpp"
#include "shell/testing/test_shell.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using Reason = LoadFailure::Reason;
using Kind = PageLoadEvent::Kind;

// Plays engine events into a window and moves the shell's clock by hand, then checks how recovery
// answers: with a local page, a timer or a navigation. The fixture opens the window main at the
// home address; fail and load replay the event sequences of a load. A navigation is only recorded
// by the shell, so the test itself must report how it went before recovery can take its next step.
// Timers fire only through advance_clock, which makes waits of an hour immediate and exact.
constexpr const char* home = "https://x.example/";
constexpr const char* other = "https://x.example/albums";

class Recovery : public ::testing::Test {
protected:
    void SetUp() override {
        Config config;
        config.product_name = "Fotoloom";
        app = shell.start(shell.builder(), config);
        ASSERT_TRUE(shell.on_main([&] {
            WindowOptions o;
            o.label = "main";
            o.url = home;
            ASSERT_TRUE(app.create_window(o).ok());
        }));
    }

    // A load that fails the way the engines report it: started, the
    // failure, then finished (at whatever address the view is left on).
    void fail(const std::string& url, Reason reason = Reason::refused) {
        shell.page_load("main", Kind::started, url);
        shell.load_failed("main", LoadFailure{url, reason, "engine words"});
        shell.page_load("main", Kind::finished, "");
    }
    void load(const std::string& url) {
        shell.page_load("main", Kind::started, url);
        shell.page_load("main", Kind::finished, url);
    }
    std::vector<std::string> navigations() {
        std::vector<std::string> out;
        const auto calls = shell.window("main")->calls;
        for (auto& call : calls)
            if (call.rfind("navigate(", 0) == 0) out.push_back(call.substr(9, call.size() - 10));
        return out;
    }
    std::vector<std::string> local_pages() { return shell.window("main")->local_pages; }
    // The one timer that `step` sets (earlier loads' bounds stay pending, stale).
    std::chrono::milliseconds timer_set_by(const std::function<void()>& step) {
        auto before = shell.pending_timers();
        step();
        auto after = shell.pending_timers();
        std::vector<std::chrono::milliseconds> added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::back_inserter(added));
        EXPECT_EQ(added.size(), 1u);
        return added.empty() ? 0ms : added.front();
    }

    // Declared before the handle, so the handle is destroyed first and the shell outlives it.
    testing::TestShell shell;
    App app;
};

TEST_F(Recovery, AFailedLoadShowsTheOfflinePageSayingWhyInPlainWords) {
    const struct {
        Reason reason;
        const char* line;
    } cases[] = {
        {Reason::no_network, "Fotoloom cannot be reached: this computer is not connected to a network."},
        {Reason::name_not_resolved, "Fotoloom cannot be reached: its address could not be found."},
        {Reason::refused, "Fotoloom cannot be reached: it did not accept the connection."},
        {Reason::connection_lost, "Fotoloom cannot be reached: the connection to it was cut off."},
        {Reason::insecure, "Fotoloom cannot be reached safely: its secure connection could not be verified."},
        {Reason::timed_out, "Fotoloom cannot be reached: it did not answer in time."},
        {Reason::other, "Fotoloom cannot be reached right now."},
    };
    for (const auto& c : cases) {
        fail("https://x.example/a%3C?b=1&c=<2>#top", c.reason);
        ASSERT_FALSE(local_pages().empty());
        const std::string page = local_pages().back();
        EXPECT_NE(page.find("<title>Fotoloom</title>"), std::string::npos) << page;
        EXPECT_NE(page.find("<h1>Fotoloom</h1>"), std::string::npos) << page;
        EXPECT_NE(page.find(std::string("<p>") + c.line + "</p>"), std::string::npos) << page;
        // "Try again" leads to the address that failed, written safely, and
        // shows nothing of its query.
        EXPECT_NE(page.find("<a href=\"https://x.example/a%3C\">Try again</a>"), std::string::npos) << page;
        EXPECT_EQ(page.find("b=1"), std::string::npos) << page;
        // Nothing to run and nothing to fetch: the page stands on its own.
        EXPECT_NE(page.find("content=\"default-src 'none'; style-src 'unsafe-inline'\""), std::string::npos);
        for (const char* fetches : {"<script", "src=", "url(", "@import", "<link", "<iframe", "<img"})
            EXPECT_EQ(page.find(fetches), std::string::npos) << fetches;
    }
    EXPECT_TRUE(shell.window("main")->showing_local_page);
}

// The page shows the address without its query and fragment (a reset
// link's token); its "Try again" still loads the whole address, and so do
// the retries.
TEST_F(Recovery, TryAgainLoadsTheWholeAddressThePageShowsWithoutItsQuery) {
    const std::string reset = "https://x.example/reset?token=s3cret#form";
    fail(reset);
    ASSERT_EQ(local_pages().size(), 1u);
    EXPECT_EQ(local_pages()[0].find("s3cret"), std::string::npos) << local_pages()[0];
    EXPECT_NE(local_pages()[0].find("<a href=\"https://x.example/reset\">Try again</a>"), std::string::npos);

    // The user's "Try again", while the service is still away: the load
    // of the address as shown gives way to the whole address, and only
    // that one's failure counts.
    shell.page_load("main", Kind::started, "https://x.example/reset");
    shell.load_failed("main", LoadFailure{"https://x.example/reset", Reason::refused, "cancelled"});
    shell.page_load("main", Kind::finished, "https://x.example/reset");
    shell.drain();
    ASSERT_EQ(navigations(), std::vector<std::string>{reset});
    EXPECT_EQ(local_pages().size(), 1u) << "no offline page for the address as shown";
    fail(reset);
    ASSERT_EQ(local_pages().size(), 2u);
    shell.advance_clock(recovery::longest_wait);
    ASSERT_EQ(navigations().size(), 2u);
    EXPECT_EQ(navigations().back(), reset) << "the retry loads the whole address";
    load(reset);
    EXPECT_FALSE(shell.window("main")->showing_local_page);

    // A page at the address as shown is just a page once the window is back.
    load("https://x.example/reset");
    shell.drain();
    EXPECT_EQ(navigations().size(), 2u) << "nothing to try again";
}

TEST_F(Recovery, RetriesByItselfWithGrowingWaitsUntilThePageLoads) {
    ::testing::internal::CaptureStderr();
    auto wait = timer_set_by([&] { fail(home); });
    EXPECT_TRUE(shell.watching_connectivity());
    std::vector<std::chrono::milliseconds> waits;
    for (int attempt = 1; attempt <= 7; ++attempt) {
        waits.push_back(wait);
        shell.advance_clock(wait - 1ms);
        EXPECT_EQ(navigations().size(), std::size_t(attempt - 1)) << "not before its time";
        shell.advance_clock(1ms);
        ASSERT_EQ(navigations().size(), std::size_t(attempt));
        EXPECT_EQ(navigations().back(), home);
        wait = timer_set_by([&] { fail(home); });
    }
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s, 48s, 60s, 60s}));

    shell.advance_clock(recovery::longest_wait);  // the retry
    load(home);
    EXPECT_FALSE(shell.window("main")->showing_local_page);
    const auto before = navigations().size();
    shell.advance_clock(1h);
    EXPECT_EQ(navigations().size(), before) << "a page that loaded is left alone";
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[shell] main: cannot load https://x.example/ (engine words); trying again in 3 s\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[shell] main: loaded https://x.example/ again\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 9) << "one line per failure and recovery:\n" << log;
}

// Failed and reloaded addresses reach the journal: scheme, host and path only.
TEST_F(Recovery, LogLinesNameNoQueryFragmentNorCredentials) {
    const std::string reset = "https://me:pass@x.example/reset?token=s3cret#step2";
    ::testing::internal::CaptureStderr();
    load(reset);
    fail(reset);
    shell.advance_clock(shell.pending_timers().front());
    load(reset);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[shell] main: cannot load https://x.example/reset (engine words)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("[shell] main: loaded https://x.example/reset again\n"), std::string::npos) << log;
    for (const char* hidden : {"pass", "s3cret", "step2"})
        EXPECT_EQ(log.find(hidden), std::string::npos) << log;
}

TEST_F(Recovery, APageThatLoadedFineIsNeverReloaded) {
    fail(home);
    // The user's "Try again" loads the page before the timer is due ...
    load(home);
    shell.advance_clock(1h);
    // ... and neither the stale timer, the network coming back nor showing
    // the window reloads it.
    shell.connectivity_regained("the network is back");
    ASSERT_TRUE(shell.on_main([&] { ASSERT_TRUE(app.get_window("main")->show().ok()); }));
    EXPECT_TRUE(navigations().empty());
    EXPECT_EQ(local_pages().size(), 1u);
}

TEST_F(Recovery, ShowingTheWindowRetriesAtOnce) {
    fail(home);
    // Showing from another thread must work as well. The window handle is copied into the thread,
    // and the drain afterwards lets the main thread act on the call before the result is read.
    std::thread([w = *app.get_window("main")]() mutable { EXPECT_TRUE(w.show().ok()); }).join();
    shell.drain();
    EXPECT_EQ(navigations(), std::vector<std::string>{home});
}

TEST_F(Recovery, RetriesStopWhileTheWindowShowsSomethingElse) {
    fail(home);
    // A successful load of a different address ends the recovery of the first one, so neither the
    // timer left over nor the network signal may pull the window back.
    load(other);  // the application sent the window elsewhere
    shell.advance_clock(1h);
    shell.connectivity_regained("the network is back");
    EXPECT_TRUE(navigations().empty());
}

// The browser's own keys stay on: F5 or Back on the offline page loads that
// page again, or an earlier copy of it, with every event of a page load.
// That is not the service coming back, and the retries go on.
TEST_F(Recovery, TheOfflinePageLoadedAgainIsNotThePageComingBack) {
    for (const char* own : {"about:blank", "shell-local://page", ""}) {
        fail(home);
        const auto before = navigations().size();
        load(own);
        ASSERT_FALSE(shell.pending_timers().empty()) << own;
        shell.advance_clock(shell.pending_timers().front());
        EXPECT_EQ(navigations().size(), before + 1) << "the retry still comes after " << own;
        const auto retries = navigations().size();
        shell.connectivity_regained("the network is back");
        EXPECT_EQ(navigations().size(), retries + 1) << "and so does the one on network return";
        load(home);
    }
}

TEST_F(Recovery, TheNetworkComingBackRetriesAtOnceAndTheWaitsStartShortAgain) {
    for (int i = 0; i < 3; ++i) {
        fail(home);
        shell.advance_clock(shell.pending_timers().front());
    }
    fail(home);
    ASSERT_EQ(shell.pending_timers().front(), 24s);
    const auto before = navigations().size();
    shell.connectivity_regained("resumed from sleep");
    ASSERT_EQ(navigations().size(), before + 1);
    shell.page_load("main", Kind::started, home);
    shell.connectivity_regained("the network is back");  // the load under way decides
    shell.advance_clock(recovery::load_limit - 1ms);     // and so does the stale timer, within its bound
    EXPECT_EQ(navigations().size(), before + 1);
    shell.load_failed("main", LoadFailure{home, Reason::no_network, "engine words"});
    shell.page_load("main", Kind::finished, "");
    const auto timers = shell.pending_timers();
    EXPECT_NE(std::find(timers.begin(), timers.end(), 3s), timers.end()) << "the waits start short again";
    shell.advance_clock(3s);
    EXPECT_EQ(navigations().size(), before + 2) << "that retry alone: the ended load's bound is stale";
}

// An engine may never report the end of a load. Whether the retry at the
// network's return or the user's "Try again" started it, the load counts
// as failed once past its bound, and the retries go on.
TEST_F(Recovery, ALoadThatNeverEndsCountsAsFailedAndTheRetriesGoOn) {
    for (const bool network_back : {true, false}) {
        SCOPED_TRACE(network_back ? "the retry at the network's return" : "the user's Try again");
        ::testing::internal::CaptureStderr();
        fail(home);
        const auto before = navigations().size();
        if (network_back) shell.connectivity_regained("the network is back");
        shell.page_load("main", Kind::started, home);  // its end never comes
        const auto pages = local_pages().size();
        shell.advance_clock(2min);
        EXPECT_GT(navigations().size(), before + (network_back ? 1 : 0));
        EXPECT_GT(local_pages().size(), pages) << "the offline page again";
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(
            log.find("[shell] main: no end of the load of https://x.example/ within 60 s; trying again in"),
            std::string::npos)
            << log;
        load(home);
    }
}

TEST_F(Recovery, AnEndedContentProcessReloadsThePageUntilItEndsOnceTooOftenInAMinute) {
    load(other);
    // The clock stands still, so every end falls within the same minute. Each one up to the limit
    // navigates again to the address that was showing, not to the home address.
    for (int end = 1; end <= recovery::crash_reloads; ++end) {
        shell.content_ended("main", ContentEnd{other, "crashed"});
        EXPECT_EQ(navigations(), std::vector<std::string>(std::size_t(end), other));
        load(other);
    }
    EXPECT_TRUE(local_pages().empty());
    // One end over the limit: no immediate navigation, but a local page that names the trouble.
    shell.content_ended("main", ContentEnd{other, "crashed"});
    EXPECT_EQ(navigations().size(), std::size_t(recovery::crash_reloads)) << "a crash loop is not reloaded";
    ASSERT_EQ(local_pages().size(), 1u);
    EXPECT_NE(local_pages()[0].find("<p>Fotoloom stopped working several times in a row.</p>"),
              std::string::npos);
    EXPECT_NE(local_pages()[0].find("href=\"https://x.example/albums\""), std::string::npos);
    // A crash loop is still retried, only later: it joins the same schedule of waits as a failed
    // load, starting at 3 s.
    ASSERT_EQ(shell.pending_timers(), std::vector<std::chrono::milliseconds>{3s});
    shell.advance_clock(3s);
    EXPECT_EQ(navigations().back(), other);
}

TEST_F(Recovery, TheOfflinePageComesBackWhenItsProcessEnds) {
    fail(home);
    shell.content_ended("main", ContentEnd{"local", "crashed"});
    EXPECT_EQ(local_pages().size(), 2u);
    EXPECT_TRUE(navigations().empty());
    EXPECT_EQ(shell.pending_timers().size(), 2u) << "a fresh retry, the older one stale";
    shell.advance_clock(recovery::load_limit);  // within the retry's own bound
    EXPECT_EQ(navigations(), std::vector<std::string>{home}) << "one retry, not two";
}

// An export whose first answer broke off is saved by the retry: the window
// goes back to the page the user was on, and nothing asks for the file again.
TEST_F(Recovery, ARetryThatTurnsIntoADownloadEndsTheOfflinePage) {
    constexpr const char* file = "https://x.example/export/album.zip";
    load(other);
    fail(file, Reason::connection_lost);
    shell.advance_clock(shell.pending_timers().front());
    ASSERT_EQ(navigations(), std::vector<std::string>{file});
    shell.page_load("main", Kind::started, file);
    shell.load_became_download("main", file);
    shell.page_load("main", Kind::finished, "shell-local://page/");
    EXPECT_EQ(navigations(), (std::vector<std::string>{file, other})) << "back where the user was";
    load(other);
    shell.advance_clock(1h);
    shell.connectivity_regained("the network is back");
    EXPECT_EQ(navigations(), (std::vector<std::string>{file, other})) << "the file is not asked for again";
    EXPECT_FALSE(shell.reload_requested("main")) << "a reload is the page's own again";
}

TEST_F(Recovery, ADownloadWhileOnlineChangesNothing) {
    load(other);
    shell.load_became_download("main", "https://x.example/export/album.zip");
    EXPECT_TRUE(navigations().empty());
}

// F5 on the offline page asks for the address that failed, not for the
// offline page again; on any other page it is the engine's reload.
TEST_F(Recovery, AReloadOnTheOfflinePageTriesTheFailedAddress) {
    EXPECT_FALSE(shell.reload_requested("main"));
    load(home);
    fail(other);
    EXPECT_TRUE(shell.reload_requested("main"));
    EXPECT_EQ(navigations(), std::vector<std::string>{other});
    load(other);
    EXPECT_FALSE(shell.reload_requested("main"));
}

TEST_F(Recovery, AClosedWindowIsNotRetried) {
    fail(home);
    ASSERT_TRUE(shell.on_main([&] { ASSERT_TRUE(app.get_window("main")->destroy().ok()); }));
    // The timer set by the failure falls due after its window is gone and must not act on it.
    shell.advance_clock(1h);
    shell.connectivity_regained("the network is back");
    // The shell's record of the window can still be read after destroy, which is what lets the
    // test see that no call was added.
    EXPECT_TRUE(navigations().empty());
}

}  // namespace
}  // namespace shell
