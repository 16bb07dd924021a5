// libsoup cookies to the shell's record and back.

#include <gtest/gtest.h>

#include "gtk.cookies.hpp"

namespace shell::gtk {
namespace {

using std::chrono::microseconds;

struct SoupCookieDeleter {
    void operator()(SoupCookie* c) const { soup_cookie_free(c); }
};
using SoupPtr = std::unique_ptr<SoupCookie, SoupCookieDeleter>;

SoupPtr soup(const char* name, const char* domain, int max_age = -1) {
    return SoupPtr(soup_cookie_new(name, "v", domain, "/p", max_age));
}

TEST(CookieFromSoup, KeepsTheDomainAsStoredAndMarksSessionCookies) {
    auto domain_cookie = soup("a", ".example.com");
    auto host_cookie = soup("b", "example.com");
    Cookie a = cookie_from_soup(domain_cookie.get());
    Cookie b = cookie_from_soup(host_cookie.get());
    EXPECT_EQ(a.domain, ".example.com");
    EXPECT_EQ(b.domain, "example.com");
    EXPECT_EQ(a.path, "/p");
    ASSERT_TRUE(a.expires.has_value());
    EXPECT_TRUE(std::holds_alternative<SessionExpiry>(*a.expires));
}

TEST(CookieFromSoup, ReadsExpiryFlagsAndSameSite) {
    auto c = soup("a", "example.com");
    GDateTime* when = g_date_time_new_utc(2030, 5, 6, 7, 8, 9.25);
    soup_cookie_set_expires(c.get(), when);
    g_date_time_unref(when);
    soup_cookie_set_secure(c.get(), TRUE);
    soup_cookie_set_http_only(c.get(), TRUE);
    struct Case {
        SoupSameSitePolicy policy;
        SameSite expected;
    };
    for (auto [policy, expected] :
         {Case{SOUP_SAME_SITE_POLICY_STRICT, SameSite::strict},
          Case{SOUP_SAME_SITE_POLICY_LAX, SameSite::lax}, Case{SOUP_SAME_SITE_POLICY_NONE, SameSite::none}}) {
        soup_cookie_set_same_site_policy(c.get(), policy);
        Cookie out = cookie_from_soup(c.get());
        EXPECT_EQ(out.same_site, expected);
        EXPECT_EQ(out.secure, true);
        EXPECT_EQ(out.http_only, true);
        ASSERT_TRUE(out.expires && std::holds_alternative<CookieTime>(*out.expires));
        // 2030-05-06T07:08:09.25Z, to the microsecond.
        EXPECT_EQ(std::get<CookieTime>(*out.expires).time_since_epoch(), microseconds(1904281689250000LL));
    }
}

TEST(SoupFromCookie, NeedsADomain) {
    Cookie c;
    c.name = "a";
    c.value = "v";
    EXPECT_FALSE(soup_from_cookie(c).ok());
    c.domain = "";
    EXPECT_FALSE(soup_from_cookie(c).ok());
}

TEST(SoupFromCookie, RoundTripsEveryField) {
    const CookieTime when{microseconds(1904281689250000LL)};
    const std::vector<Cookie> cases = {
        {"s", "1", ".example.com", "/", SessionExpiry{}, false, false, SameSite::lax},
        {"t", "2", "example.com", "/x", when, true, true, SameSite::strict},
        {"u", "3", "sub.example.com", "", when, true, false, SameSite::none},
    };
    for (const Cookie& in : cases) {
        auto made = soup_from_cookie(in);
        ASSERT_TRUE(made.ok()) << made.error();
        SoupPtr owned(*made);
        EXPECT_EQ(cookie_from_soup(owned.get()), in) << in.name;
    }
}

TEST(SoupFromCookie, AbsentFieldsTakeTheStoreDefaults) {
    Cookie in;
    in.name = "a";
    in.value = "v";
    in.domain = "example.com";
    auto made = soup_from_cookie(in);
    ASSERT_TRUE(made.ok());
    SoupPtr owned(*made);
    Cookie out = cookie_from_soup(owned.get());
    EXPECT_EQ(out.path, "/");
    EXPECT_TRUE(std::holds_alternative<SessionExpiry>(*out.expires));
    EXPECT_EQ(out.secure, false);
}

}  // namespace
}  // namespace shell::gtk
