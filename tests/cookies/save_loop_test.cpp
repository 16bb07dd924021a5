// The save thread's pacing on the testing shell, with a web view that
// reports cookie changes and with one that must be polled. The pacer records
// the delays the loop asks for and returns at once, so the tests wait only
// on what the loop does.
#include "fotoloom/cookies/save_loop.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "cycle_fixture.hpp"
#include "shell/thread.hpp"

namespace fotoloom::cookies {
namespace {

using std::chrono::milliseconds;
using testing::CycleFixture;
using testing::page_cookie;

// Returns at once until parked; a parked loop sleeps for good, so that it
// outlives its test without spinning.
class RecordingPacer final : public SavePacer {
public:
    void sleep_for(milliseconds delay) override {
        std::unique_lock lock(mutex_);
        delays_.push_back(delay);
        cv_.wait(lock, [this] { return !parked_; });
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
    std::condition_variable cv_;
    bool parked_ = false;
    std::vector<milliseconds> delays_;
};

bool wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(5));
    }
    return true;
}

class SaveLoop : public CycleFixture {
protected:
    void TearDown() override { pacer->park(); }

    void start_loop() {
        ASSERT_TRUE(shell::start_thread("", [app = app, window = window, pacer = pacer] {
                        save_forever(app, window, *pacer);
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

}  // namespace
}  // namespace fotoloom::cookies
