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

TEST(Hang, OnlyAPageUnresponsiveForHalfAMinuteIsHung) {
    struct Report {
        int at;  // seconds
        bool hung;
    };
    const struct {
        const char* name;
        std::vector<Report> reports;
        int responsive_at = -1;  // a load completed then
    } cases[] = {
        {"one report", {{0, false}}},
        {"busy for a few seconds", {{0, false}, {5, false}, {10, false}}},
        {"stuck, reported every 5 s", {{0, false}, {5, false}, {25, false}, {30, true}}},
        {"stuck, reported every 15 s", {{0, false}, {15, false}, {30, true}}},
        {"stuck again after it was handled", {{0, false}, {30, true}, {35, false}, {65, true}}},
        {"two short spells with a long break", {{0, false}, {10, false}, {60, false}, {70, false}}},
        {"answered in between", {{0, false}, {10, false}, {20, false}, {40, false}}, 15},
    };
    for (const auto& c : cases) {
        Hang hang;
        const auto start = Clock::time_point{} + std::chrono::hours(1);
        bool answered = false;
        for (const auto& r : c.reports) {
            if (c.responsive_at >= 0 && !answered && r.at > c.responsive_at) {
                hang.responsive();
                answered = true;
            }
            EXPECT_EQ(hang.hung(start + std::chrono::seconds(r.at)), r.hung)
                << c.name << ", report at " << r.at << " s";
        }
    }
}

}  // namespace
}  // namespace shell::recovery
