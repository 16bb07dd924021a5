/*
 * Turns a timestamp such as `2024-02-29T12:30:00.5+01:00` into UTC seconds, nanoseconds and an
 * offset in minutes. One cursor moves from left to right through the text. The date parser and
 * then the time parser, which hands on to those for the fraction and the offset, take their part
 * from it and fill one shared record. The first failure ends the parse with its message. The leap
 * second is checked last, because it depends on the time and the offset together.
 */
#include "tray_base/updater/rfc3339.hpp"

#include <string>

namespace tray_base::updater {

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool done() const { return pos_ == text_.size(); }
    // The '\0' given at the end matches no digit, sign or separator, so callers can compare
    // without testing for the end first.
    char peek() const { return done() ? '\0' : text_[pos_]; }
    // Has no bounds check: call it only after peek() has matched a character. Beyond the end,
    // done() would never be true again.
    void skip() { ++pos_; }

    // Exactly `width` decimal digits.
    shell::Result<int> digits(int width, const char* what) {
        // The widths in use are 2 and 4, so the value is at most 9999 and cannot overflow.
        int value = 0;
        for (int i = 0; i < width; ++i) {
            char c = peek();
            if (c < '0' || c > '9')
                return shell::error(std::string("the ") + what + " must be " + std::to_string(width) +
                                    " digits");
            value = value * 10 + (c - '0');
            skip();
        }
        return value;
    }

    shell::Result<void> expect(char c, const char* what) {
        if (peek() != c) return shell::error(std::string("expected ") + what);
        skip();
        return shell::success();
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

shell::Result<int> ranged(shell::Result<int> value, int low, int high, const char* what) {
    // A failed parse passes through unchanged, so one check in the caller covers both the digits
    // and the range.
    if (!value) return value;
    if (*value < low || *value > high) return shell::error(std::string("the ") + what + " is out of range");
    return value;
}

struct Parts {
    int year, month, day, hour, minute, second;
    std::uint32_t nanos = 0;
    // In minutes, positive when local time is ahead of UTC.
    int offset = 0;
};

shell::Result<void> parse_date(Cursor& in, Parts& p) {
    auto year = in.digits(4, "year");
    if (!year) return year.err();
    if (auto r = in.expect('-', "`-` after the year"); !r) return r;
    auto month = ranged(in.digits(2, "month"), 1, 12, "month");
    if (!month) return month.err();
    if (auto r = in.expect('-', "`-` after the month"); !r) return r;
    auto day = in.digits(2, "day");
    if (!day) return day.err();
    // The last day depends on the year: February ends on 28 in 2023 and on 29 in 2024. The month
    // must already be known to be 1 to 12.
    const std::chrono::year_month_day_last month_end{
        std::chrono::year{*year}, std::chrono::month_day_last{std::chrono::month{unsigned(*month)}}};
    if (*day < 1 || unsigned(*day) > unsigned(month_end.day()))
        return shell::error("the day is out of range");
    p.year = *year;
    p.month = *month;
    p.day = *day;
    return shell::success();
}

shell::Result<void> parse_fraction(Cursor& in, Parts& p) {
    if (in.peek() != '.') return shell::success();
    in.skip();
    int count = 0;
    while (in.peek() >= '0' && in.peek() <= '9') {
        // Digits after the ninth are read but dropped, which cuts the fraction without rounding
        // and keeps the value within 32 bits.
        if (count < 9) p.nanos = p.nanos * 10 + std::uint32_t(in.peek() - '0');
        ++count;
        in.skip();
    }
    if (count == 0) return shell::error("the fraction of a second needs at least one digit");
    // Scales to nanoseconds: ".5" has one digit, so 5 is multiplied by ten eight times and becomes
    // 500000000.
    for (int i = count; i < 9; ++i) p.nanos *= 10;
    return shell::success();
}

shell::Result<void> parse_offset(Cursor& in, Parts& p) {
    char c = in.peek();
    if (c == 'Z' || c == 'z') {
        in.skip();
        return shell::success();
    }
    if (c != '+' && c != '-') return shell::error("expected `Z` or an offset such as `+01:00`");
    in.skip();
    auto hours = ranged(in.digits(2, "offset hour"), 0, 23, "offset hour");
    if (!hours) return hours.err();
    if (auto r = in.expect(':', "`:` in the offset"); !r) return r;
    auto minutes = ranged(in.digits(2, "offset minute"), 0, 59, "offset minute");
    if (!minutes) return minutes.err();
    // The sign applies to the sum: "-05:30" gives -(5 * 60 + 30) = -330.
    p.offset = (c == '-' ? -1 : 1) * (*hours * 60 + *minutes);
    return shell::success();
}

shell::Result<void> parse_time(Cursor& in, Parts& p) {
    auto hour = ranged(in.digits(2, "hour"), 0, 23, "hour");
    if (!hour) return hour.err();
    if (auto r = in.expect(':', "`:` after the hour"); !r) return r;
    auto minute = ranged(in.digits(2, "minute"), 0, 59, "minute");
    if (!minute) return minute.err();
    if (auto r = in.expect(':', "`:` after the minute"); !r) return r;
    // 60 passes here for any time; parse_rfc3339 refuses it later unless the minute is the last of
    // a UTC day.
    auto second = ranged(in.digits(2, "second"), 0, 60, "second");
    if (!second) return second.err();
    p.hour = *hour;
    p.minute = *minute;
    p.second = *second;
    if (auto r = parse_fraction(in, p); !r) return r;
    return parse_offset(in, p);
}

// Leap seconds are inserted at the end of a UTC day only, so ":60" is valid
// only when the minute, moved to UTC, is 23:59.
bool last_minute_of_utc_day(std::chrono::sys_seconds minute_start) {
    using namespace std::chrono;
    // floor rounds down for times before 1970 too, so the difference is always the time since
    // midnight.
    return minute_start - floor<days>(minute_start) == hours(23) + minutes(59);
}

}  // namespace

shell::Result<Timestamp> parse_rfc3339(std::string_view text) {
    Cursor in(text);
    Parts p{};
    if (auto r = parse_date(in, p); !r) return r.err();
    if (in.peek() != 'T' && in.peek() != 't')
        return shell::error("expected `T` between the date and the time");
    in.skip();
    if (auto r = parse_time(in, p); !r) return r.err();
    if (!in.done()) return shell::error("unexpected characters after the date and time");

    using namespace std::chrono;
    const sys_days date = year_month_day(year(p.year), month(unsigned(p.month)), day(unsigned(p.day)));
    // 12:30 at +01:00 is 11:30 UTC, hence the subtraction. "2017-01-01T00:59:60+01:00" gives 23:59
    // on 31 December, so its leap second is accepted.
    const auto minute_start = date + hours(p.hour) + minutes(p.minute) - minutes(p.offset);
    if (p.second == 60 && !last_minute_of_utc_day(minute_start))
        return shell::error("a leap second is only allowed at 23:59:60 UTC");
    // A second of 60 carries over into 00:00:00 of the next day, since sys_seconds does not count
    // leap seconds.
    return Timestamp{minute_start + seconds(p.second), p.nanos, p.offset};
}

}  // namespace tray_base::updater
