// The two rules of page recovery on their own: the waits between retries and
// the bound that tells a crash loop from a page that crashed now and then.

#include "shell/page_recovery.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace shell::recovery {
namespace {

TEST(RetrySchedule, GrowsFromAFewSecondsToAMinuteAndStaysThere) {
    const struct {
        int attempt;
        int seconds;
    } cases[] = {{INT_MIN, 3}, {0, 3},  {1, 3},  {2, 6},  {3, 12},
                 {4, 24},      {5, 48}, {6, 60}, {7, 60}, {INT_MAX, 60}};
    for (const auto& c : cases)
        EXPECT_EQ(retry_delay(c.attempt), std::chrono::seconds(c.seconds)) << "attempt " << c.attempt;
}

TEST(CrashLoop, AFewEndsAreReloadedButNotOneMoreWithinAMinute) {
    struct End {
        int at;  // seconds
        bool reload;
    };
    const struct {
        const char* name;
        std::vector<End> ends;
    } cases[] = {
        {"four ends in a row", {{0, true}, {1, true}, {2, true}, {3, false}}},
        {"the loop goes on", {{0, true}, {1, true}, {2, true}, {3, false}, {4, false}}},
        {"four within the minute", {{0, true}, {20, true}, {40, true}, {59, false}}},
        {"the oldest is a minute old", {{0, true}, {20, true}, {40, true}, {60, true}}},
        {"now and then", {{0, true}, {50, true}, {100, true}, {150, true}, {200, true}}},
        {"calm again after a loop", {{0, true}, {1, true}, {2, true}, {3, false}, {200, true}, {201, true}}},
    };
    for (const auto& c : cases) {
        CrashLoop loop;
        const auto start = Clock::time_point{} + std::chrono::hours(1);
        for (const auto& end : c.ends)
            EXPECT_EQ(loop.reload_allowed(start + std::chrono::seconds(end.at)), end.reload)
                << c.name << ", end at " << end.at << " s";
    }
}

}  // namespace
}  // namespace shell::recovery
