#include "tray_base/updater/rfc3339.hpp"

#include <gtest/gtest.h>

namespace tray_base::updater {
namespace {

TEST(Rfc3339, ParsesInstantsAndOffsets) {
    struct Case {
        const char* text;
        long long unix_seconds;
        unsigned nanos;
        int offset;
    };
    const Case cases[] = {
        {"2026-01-31T12:00:00Z", 1769860800, 0, 0},
        {"2026-01-31t12:00:00z", 1769860800, 0, 0},
        {"2026-01-31T13:30:00+01:30", 1769860800, 0, 90},
        {"2026-01-31T02:00:00-10:00", 1769860800, 0, -600},
        {"1970-01-01T00:00:00.5Z", 0, 500000000, 0},
        {"1970-01-01T00:00:00.123456789123Z", 0, 123456789, 0},
        {"2024-02-29T23:59:59Z", 1709251199, 0, 0},
        // A leap second is the next minute's first, at 23:59:60 UTC only.
        {"2016-12-31T23:59:60Z", 1483228800, 0, 0},
        {"2017-01-01T00:59:60+01:00", 1483228800, 0, 60},
        {"2016-12-31T15:29:60.25-08:30", 1483228800, 250000000, -510},
        {"1969-12-31T23:59:59Z", -1, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t.ok()) << c.text << ": " << t.error();
        EXPECT_EQ(t->utc.time_since_epoch().count(), c.unix_seconds) << c.text;
        EXPECT_EQ(t->nanoseconds, c.nanos) << c.text;
        EXPECT_EQ(t->offset_minutes, c.offset) << c.text;
    }
}

TEST(Rfc3339, RejectsWhatIsNotRfc3339) {
    const char* cases[] = {
        "",
        "2026-01-31",                 // no time
        "2026-01-31T12:00:00",        // no offset
        "2026-01-31 12:00:00Z",       // space instead of T
        "2026-1-31T12:00:00Z",        // one-digit month
        "2026-13-01T12:00:00Z",       // month 13
        "2026-02-29T12:00:00Z",       // not a leap year
        "2026-04-31T12:00:00Z",       // April has 30 days
        "2026-01-00T12:00:00Z",       // day 0
        "2026-01-31T24:00:00Z",       // hour 24
        "2026-01-31T12:60:00Z",       // minute 60
        "2026-01-31T12:00:61Z",       // second 61
        "2026-01-31T12:00:00.Z",      // empty fraction
        "2026-01-31T12:00:00+0100",   // offset without colon
        "2026-01-31T12:00:00+24:00",  // offset hour 24
        "2026-01-31T12:00:00Zjunk",   // trailing text
        "31/01/2026",
        "2026-01-31T12:34:60Z",       // a leap second in the middle of the day
        "2016-12-31T23:59:60+01:00",  // 22:59:60 in UTC
        "2016-12-31T23:59:60-01:00",  // 00:59:60 in UTC
        "2016-12-31T23:58:60Z",
    };
    for (auto text : cases) EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
}

}  // namespace
}  // namespace tray_base::updater
