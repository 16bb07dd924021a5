// The two conversions between the web view's cookie and the stored record.
#include <gtest/gtest.h>

#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/cookies/stored_cookie.hpp"

namespace fotoloom::cookies {
namespace {

using namespace std::chrono;
using shell::Cookie;
using shell::CookieTime;
using shell::SameSite;

// The 750 ms are there to be lost or kept. A session cookie's stored expiry is expected in whole
// seconds, 1,700,000,000 + 15,552,000, so a conversion that rounded the clock up would be one
// second off. The way back to the web view expects the expiry "now" with its fraction, down to the
// microsecond.
const system_clock::time_point now = sys_seconds(seconds(1'700'000'000)) + milliseconds(750);

// The starting point of the first suite. Every optional attribute is set, and to something other
// than what the record gets when it is missing: path "/app" against "/", secure false against
// true, http_only true against false, strict against lax. A case that resets one attribute
// therefore shows its default and cannot pass by keeping the old value.
Cookie full_cookie() {
    Cookie c;
    c.name = "sid";
    c.value = "v=1; ü";
    c.domain = ".fotoloom.com";
    c.path = "/app";
    // One microsecond short of the next second: rounding to the nearest would give 1,800,000,001,
    // while the cases expect 1,800,000,000.
    c.expires = CookieTime(seconds(1'800'000'000) + microseconds(999'999));
    c.secure = false;
    c.http_only = true;
    c.same_site = SameSite::strict;
    return c;
}

struct ToStoredCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Each edits
    // the fresh cookie that the test hands it.
    void (*change)(Cookie&);
    StoredCookie expected;
};

class ToStoredCookie : public ::testing::TestWithParam<ToStoredCase> {};

TEST_P(ToStoredCookie, ConvertsEachField) {
    Cookie cookie = full_cookie();
    GetParam().change(cookie);
    // The whole record is compared, so a change to one attribute that also disturbed another field
    // would fail here.
    EXPECT_EQ(to_stored_cookie(cookie, now), GetParam().expected) << GetParam().what;
}

// Name and value are fixed to those of full_cookie(), since no case changes them. host_only
// defaults to false because the starting domain has a leading dot.
StoredCookie stored(std::string domain, std::string path, bool secure, bool http_only, std::int64_t expiry,
                    std::string same_site, bool host_only = false) {
    // Filled by position in the order of the record's fields. secure and http_only are neighbours
    // of the same type, so swapping them would still compile.
    return {"sid",     "v=1; ü", std::move(domain),    std::move(path), secure,
            http_only, expiry,   std::move(same_site), host_only};
}

// Worked numbers for the cases: 180 days are 180 * 86,400 = 15,552,000 seconds, so a session
// cookie saved at 1,700,000,000 expires at 1,715,552,000. An expiry of -1.5 s becomes -2, where
// plain integer division would give -1. Just one leading dot is taken off, and its presence is
// what makes host_only false: "..fotoloom.com" is stored as ".fotoloom.com", still a domain
// cookie.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToStoredCookie,
    ::testing::Values(
        ToStoredCase{"every field given; fraction of the expiry dropped", [](Cookie&) {},
                     stored("fotoloom.com", "/app", false, true, 1'800'000'000, "strict")},
        ToStoredCase{"two leading dots keep one", [](Cookie& c) { c.domain = "..fotoloom.com"; },
                     stored(".fotoloom.com", "/app", false, true, 1'800'000'000, "strict")},
        ToStoredCase{"a domain without a dot is host-only; letter case kept",
                     [](Cookie& c) { c.domain = "WWW.FotoLoom.com"; },
                     stored("WWW.FotoLoom.com", "/app", false, true, 1'800'000'000, "strict", true)},
        ToStoredCase{"no path gives /", [](Cookie& c) { c.path.reset(); },
                     stored("fotoloom.com", "/", false, true, 1'800'000'000, "strict")},
        ToStoredCase{"empty path stays empty", [](Cookie& c) { c.path = ""; },
                     stored("fotoloom.com", "", false, true, 1'800'000'000, "strict")},
        ToStoredCase{"no Secure flag gives true, no HttpOnly flag gives false",
                     [](Cookie& c) {
                         // The two flags share a case because their defaults point in opposite
                         // directions: secure goes from false to true and http_only from true to
                         // false, so both fields visibly flip.
                         c.secure.reset();
                         c.http_only.reset();
                     },
                     stored("fotoloom.com", "/app", true, false, 1'800'000'000, "strict")},
        ToStoredCase{"session cookie lives 180 days from the save",
                     [](Cookie& c) { c.expires = shell::SessionExpiry{}; },
                     stored("fotoloom.com", "/app", false, true, 1'700'000'000 + 15'552'000, "strict")},
        ToStoredCase{"no expiry is a session cookie", [](Cookie& c) { c.expires.reset(); },
                     stored("fotoloom.com", "/app", false, true, 1'700'000'000 + 15'552'000, "strict")},
        ToStoredCase{"expiry before the epoch rounds down",
                     [](Cookie& c) { c.expires = CookieTime(microseconds(-1'500'000)); },
                     stored("fotoloom.com", "/app", false, true, -2, "strict")},
        ToStoredCase{"SameSite None", [](Cookie& c) { c.same_site = SameSite::none; },
                     stored("fotoloom.com", "/app", false, true, 1'800'000'000, "no_restriction")},
        ToStoredCase{"SameSite Lax", [](Cookie& c) { c.same_site = SameSite::lax; },
                     stored("fotoloom.com", "/app", false, true, 1'800'000'000, "lax")},
        ToStoredCase{"no SameSite gives lax", [](Cookie& c) { c.same_site.reset(); },
                     stored("fotoloom.com", "/app", false, true, 1'800'000'000, "lax")}));

TEST(ToStoredCookieClock, SessionCookieWithClockBeforeEpochGetsTheLifetimeItself) {
    Cookie cookie = full_cookie();
    cookie.expires.reset();
    // A clock before the epoch counts as zero: the result is 15,552,000 and not -100 + 15,552,000
    // = 15,551,900.
    EXPECT_EQ(to_stored_cookie(cookie, sys_seconds(seconds(-100))).expiration_date, 15'552'000);
}

struct ToWebViewCase {
    const char* what;
    std::string same_site;
    std::int64_t expiration_date;
    SameSite expected_same_site;
    bool expires_now;  // else at expiration_date
};

class ToWebViewCookie : public ::testing::TestWithParam<ToWebViewCase> {};

TEST_P(ToWebViewCookie, SetsEveryAttributeExplicitly) {
    const auto& p = GetParam();
    // host_only is true, so the domain must come back without a dot. The empty path checks that it
    // is not replaced by "/", which is what a cookie with no path at all gets when it is saved.
    const StoredCookie record{"sid",       "v", "fotoloom.com", "", true, false, p.expiration_date,
                              p.same_site, true};
    const Cookie cookie = to_web_view_cookie(record, now);
    EXPECT_EQ(cookie.name, "sid");
    EXPECT_EQ(cookie.value, "v");
    EXPECT_EQ(cookie.domain, "fotoloom.com");
    EXPECT_EQ(cookie.path, "") << "an empty path is set as an empty path";
    EXPECT_EQ(cookie.secure, true);
    EXPECT_EQ(cookie.http_only, false);
    EXPECT_EQ(cookie.same_site, p.expected_same_site) << p.what;
    // Only the chosen branch is evaluated. That matters for the int64 extremes, because turning so
    // many seconds into microseconds multiplies by 1,000,000 and would overflow; those cases take
    // the `now` branch.
    const CookieTime expected =
        p.expires_now ? floor<microseconds>(now) : CookieTime(seconds(p.expiration_date));
    // Wrapped as a CookieExpiry, which can hold a session expiry as well as a time, so a record
    // restored as a session cookie would not compare equal.
    EXPECT_EQ(cookie.expires, shell::CookieExpiry(expected)) << p.what;
}

// The SameSite words match by exact letter case, and whatever is not recognised becomes lax.
// Expiries from -377705116800 to 253402300799 are kept, both ends included, and one second outside
// either end turns into "now". An expiry of 0 is an ordinary time and does not mean "none".
INSTANTIATE_TEST_SUITE_P(
    Cases, ToWebViewCookie,
    ::testing::Values(ToWebViewCase{"strict", "strict", 0, SameSite::strict, false},
                      ToWebViewCase{"no_restriction", "no_restriction", 1, SameSite::none, false},
                      ToWebViewCase{"hand-written none", "none", 1, SameSite::none, false},
                      ToWebViewCase{"lax", "lax", 1, SameSite::lax, false},
                      ToWebViewCase{"capital None is lax", "None", 1, SameSite::lax, false},
                      ToWebViewCase{"capital Strict is lax", "Strict", 1, SameSite::lax, false},
                      ToWebViewCase{"empty is lax", "", 1, SameSite::lax, false},
                      ToWebViewCase{"unknown word is lax", "whatever", 1, SameSite::lax, false},
                      ToWebViewCase{"last second of 9999", "lax", 253402300799, SameSite::lax, false},
                      ToWebViewCase{"first second of 10000 expires now", "lax", 253402300800, SameSite::lax,
                                    true},
                      ToWebViewCase{"first second of -9999", "lax", -377705116800, SameSite::lax, false},
                      ToWebViewCase{"before -9999 expires now", "lax", -377705116801, SameSite::lax, true},
                      ToWebViewCase{"int64 max expires now", "lax", INT64_MAX, SameSite::lax, true},
                      ToWebViewCase{"int64 min expires now", "lax", INT64_MIN, SameSite::lax, true}));

// The scope: a domain cookie goes back with its leading dot, a host-only one
// without, and a record of an older file with its domain as stored.
TEST(ToWebViewCookieScope, DomainCookiesGetTheirDotBack) {
    struct Case {
        std::string domain;
        // nullopt stands for a record whose file did not say which kind of cookie it was.
        std::optional<bool> host_only;
        std::string expected;
    };
    for (const auto& [domain, host_only, expected] : {
             // The dot is put in front without looking at what the domain starts with. Saving
             // takes exactly one dot off, so ".fotoloom.com" with host_only false has to become
             // "..fotoloom.com" for the pair of conversions to cancel out.
             Case{"fotoloom.com", false, ".fotoloom.com"},
             Case{"www.fotoloom.com", true, "www.fotoloom.com"},
             Case{"fotoloom.com", std::nullopt, "fotoloom.com"},
             Case{".fotoloom.com", false, "..fotoloom.com"},
         }) {
        StoredCookie record{"sid", "v", domain, "/", true, false, 1, "lax", host_only};
        EXPECT_EQ(to_web_view_cookie(record, now).domain, expected) << domain;
    }
}

// What the web view listed comes back as it was after a save and a restore:
// the record through the file's text and back into a web view cookie.
TEST(CookieRoundTrip, ThroughTheFileEveryCookieKeepsItsScopeAndAttributes) {
    // Whole seconds, since the record keeps no fraction and the final comparison is exact.
    const CookieTime later{seconds(1'800'000'000)};
    // Every attribute is given, because a missing one would come back filled with its default and
    // differ from what was listed. The rows mix scopes, an empty value, an empty path, quotes that
    // need escaping and capital letters in the domain.
    const std::vector<Cookie> listed = {
        {"sid", "s1", ".fotoloom.com", "/", later, true, true, SameSite::lax},
        {"host", "h", "www.fotoloom.com", "/", later, false, false, SameSite::strict},
        {"sub", "", ".www.fotoloom.com", "/app", later, true, false, SameSite::none},
        {"odd", "\"q\"", "..fotoloom.com", "", later, false, true, SameSite::lax},
        {"case", "c", "Fotoloom.COM", "/A", later, false, false, SameSite::strict},
    };
    std::vector<StoredCookie> records;
    for (const auto& cookie : listed) records.push_back(to_stored_cookie(cookie, now));
    const auto read = parse_cookies(serialise_cookies(records));
    ASSERT_TRUE(read.has_value());
    // The loop below indexes the parsed list by the positions of `listed`, so the sizes must agree
    // before it runs.
    ASSERT_EQ(read->size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(to_web_view_cookie((*read)[i], now), listed[i]) << listed[i].name;
}

}  // namespace
}  // namespace fotoloom::cookies
