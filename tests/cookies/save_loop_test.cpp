// The save thread's pacing on the testing shell, with a web view that
// reports cookie changes and with one that must be polled. The pacer records
// the delays the loop asks for and returns at once, so the tests wait only
// on what the loop does.
#include "fotoloom/cookies/save_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "cycle_fixture.hpp"
#include "eventually.hpp"
#include "shell/thread.hpp"

namespace fotoloom::cookies {
namespace {

using std::chrono::milliseconds;
using testing::CycleFixture;
using testing::page_cookie;

// Returns at once until parked; a parked loop pauses until a save is
// asked for, so that it outlives its test without spinning.
class RecordingPacer final : public SavePacer {
public:
    void pause(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, milliseconds delay,
               const std::function<bool()>& woken) override {
        {
            std::lock_guard own(mutex_);
            delays_.push_back(delay);
            if (!parked_) return;
        }
        cv.wait(lock, woken);
    }
    void park() {
        std::lock_guard lock(mutex_);
        parked_ = true;
    }
    std::vector<milliseconds> delays() {
        std::lock_guard lock(mutex_);
        return delays_;
    }

private:
    std::mutex mutex_;
    bool parked_ = false;
    std::vector<milliseconds> delays_;
};

bool wait_until(const std::function<bool()>& condition) {
    return test_support::eventually(condition, std::chrono::seconds(30), milliseconds(5));
}

class SaveLoop : public CycleFixture {
protected:
    void TearDown() override { pacer->park(); }

    void start_loop() {
        // The loop outlives the test: it keeps what it uses.
        ASSERT_TRUE(
            shell::start_thread("cookies", [app = app, window = window, requests = requests, pacer = pacer] {
                save_forever(app, window, *requests);
            }).ok());
    }
    // True once the cookie file holds a cookie with this value.
    bool file_holds(const std::string& value) {
        if (!std::filesystem::exists(cookie_file())) return false;
        auto records = file_records();
        return records && std::any_of(records->begin(), records->end(),
                                      [&](const StoredCookie& c) { return c.value == value; });
    }
    // Values unique to one test: the cycle state is the process's, shared by the tests.
    std::string unique(const std::string& text) {
        return text + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    std::shared_ptr<RecordingPacer> pacer = std::make_shared<RecordingPacer>();
    std::shared_ptr<SaveRequests> requests = std::make_shared<SaveRequests>(*pacer);
};

TEST_F(SaveLoop, WithChangeReportsSavesOnlyAfterEachChangeWithinFiveSeconds) {
    shell.report_cookie_changes(true);
    start_loop();
    // The first save comes one poll interval after the start, as without reports.
    ASSERT_TRUE(wait_until([&] { return shell.cookie_listings() == 1; }));
    EXPECT_EQ(pacer->delays(), std::vector<milliseconds>{poll_interval});

    shell.put_cookie(page_cookie("sid", "fotoloom.com", unique("first")));
    ASSERT_TRUE(wait_until([&] { return file_holds(unique("first")); }));
    shell.put_cookie(page_cookie("pref", "fotoloom.com", unique("second")));
    ASSERT_TRUE(wait_until([&] { return file_holds(unique("second")); }));

    // One listing per change, none in between, each after a delay within the bound.
    EXPECT_EQ(shell.cookie_listings(), 3);
    const auto delays = pacer->delays();
    ASSERT_EQ(delays.size(), 3u);
    EXPECT_EQ(delays[1], change_delay);
    EXPECT_EQ(delays[2], change_delay);
    EXPECT_LE(change_delay, std::chrono::seconds(5));
}

TEST_F(SaveLoop, ChangesReportedDuringASaveAreSavedAfterIt) {
    shell.report_cookie_changes(true);
    start_loop();
    ASSERT_TRUE(wait_until([&] { return shell.cookie_listings() == 1; }));
    // A burst: several changes before the loop gets to list them.
    for (int i = 0; i < 5; ++i)
        shell.put_cookie(page_cookie("c" + std::to_string(i), "fotoloom.com", unique("burst")));
    shell.put_cookie(page_cookie("last", "fotoloom.com", unique("last")));
    ASSERT_TRUE(wait_until([&] { return file_holds(unique("last")); }));
    EXPECT_EQ(file_records().value().size(), 6u);
    // However the burst fell, no change waits for a poll.
    for (std::size_t i = 1; i < pacer->delays().size(); ++i) EXPECT_EQ(pacer->delays()[i], change_delay);
}

TEST_F(SaveLoop, WithoutChangeReportsPollsEveryFiveSeconds) {
    start_loop();
    ASSERT_TRUE(wait_until([&] { return shell.cookie_listings() >= 3; })) << "saves without any change";
    shell.put_cookie(page_cookie("sid", "fotoloom.com", unique("polled")));
    ASSERT_TRUE(wait_until([&] { return file_holds(unique("polled")); }));
    pacer->park();
    for (auto delay : pacer->delays()) EXPECT_EQ(delay, poll_interval);
}

TEST_F(SaveLoop, AFailingSaveIsTriedAgainSoonerAtFirstAndThenAtMostEveryMinute) {
    shell.report_cookie_changes(true);
    shell.put_cookie(page_cookie("sid", "fotoloom.com", unique("kept")));
    shell.fail_cookie_listing("web view busy");
    start_loop();
    ASSERT_TRUE(wait_until([&] { return pacer->delays().size() >= 10; }));
    const auto delays = pacer->delays();
    const std::vector<milliseconds> expected = {
        poll_interval,    retry_first,      retry_first * 2, retry_first * 4, retry_first * 8,
        retry_first * 16, retry_first * 32, retry_longest,   retry_longest,   retry_longest};
    EXPECT_EQ(std::vector<milliseconds>(delays.begin(), delays.begin() + 10), expected);

    // Without any change of the cookies, the next try saves them.
    shell.fail_cookie_listing(std::nullopt);
    ASSERT_TRUE(wait_until([&] { return file_holds(unique("kept")); }));
}

TEST_F(SaveLoop, ASaveAskedForCutsThePauseShort) {
    pacer->park();  // every pause lasts until a save is asked for
    shell.put_cookie(page_cookie("sid", "fotoloom.com", unique("quit")));
    start_loop();
    ASSERT_TRUE(wait_until([&] { return pacer->delays().size() == 1; }));
    EXPECT_TRUE(requests->save_now(std::chrono::seconds(30)));
    EXPECT_TRUE(file_holds(unique("quit")));
}

// The web view's cookie store starts afresh (its process ended): it holds
// only what its disk kept, an older token and no session cookie. The file
// goes back into it before any save, with a web view that reports changes
// and with one that is polled; no save in between writes the loss.
class RenewedStore : public SaveLoop, public ::testing::WithParamInterface<bool> {};

TEST_P(RenewedStore, GetsTheFileBackBeforeAnySave) {
    shell.report_cookie_changes(GetParam());
    auto session = page_cookie("sid", "fotoloom.com", unique("s1"));
    session.expires = shell::SessionExpiry{};
    auto stale = page_cookie("token", "fotoloom.com", unique("t1"));
    stale.expires = *std::get_if<shell::CookieTime>(&*stale.expires) - std::chrono::hours(1);
    shell.put_cookie(session);
    shell.put_cookie(page_cookie("token", "fotoloom.com", unique("t12")));
    ASSERT_TRUE(watch_cookie_store(window, process_cycle_state(), *requests));
    start_loop();
    ASSERT_TRUE(wait_until([&] { return file_holds(unique("s1")) && file_holds(unique("t12")); }));

    const int listings = shell.cookie_listings();
    ASSERT_TRUE(shell.renew_cookie_store({stale}));
    auto store_has = [&](const std::string& value) {
        auto all = shell.cookies();
        return std::any_of(all.begin(), all.end(), [&](const shell::Cookie& c) { return c.value == value; });
    };
    bool file_kept = true;
    ASSERT_TRUE(wait_until([&] {
        file_kept = file_kept && file_holds(unique("s1")) && file_holds(unique("t12"));
        return store_has(unique("s1")) && store_has(unique("t12"));
    }));
    // Saves go on afterwards, and find the session where it was.
    ASSERT_TRUE(wait_until([&] {
        file_kept = file_kept && file_holds(unique("s1")) && file_holds(unique("t12"));
        shell.put_cookie(page_cookie("seen", "fotoloom.com", unique("after")));
        return shell.cookie_listings() > listings + 2 && file_holds(unique("after"));
    }));
    EXPECT_TRUE(file_kept);
    EXPECT_TRUE(file_holds(unique("s1")) && file_holds(unique("t12")) && !file_holds(unique("t1")));
    // The loads the web view held for the restore are let go.
    const auto record = shell.window("main");
    ASSERT_TRUE(record && record->cookies_at_release);
    EXPECT_TRUE(std::any_of(record->cookies_at_release->begin(), record->cookies_at_release->end(),
                            [&](const shell::Cookie& c) { return c.value == unique("s1"); }));
}

INSTANTIATE_TEST_SUITE_P(ChangeReports, RenewedStore, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Reported" : "Polled"; });

}  // namespace
}  // namespace fotoloom::cookies
