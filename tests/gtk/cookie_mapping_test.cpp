// libsoup cookies to the shell's record and back.

#include <gtest/gtest.h>

#include <algorithm>

#include "gtk.cookies.hpp"

namespace shell::gtk {
namespace {

using std::chrono::microseconds;

// Lets a unique_ptr own a libsoup cookie, so that it is freed even when a failed ASSERT returns
// early.
struct SoupCookieDeleter {
    void operator()(SoupCookie* c) const { soup_cookie_free(c); }
};
using SoupPtr = std::unique_ptr<SoupCookie, SoupCookieDeleter>;

// A max_age of -1 makes libsoup create a session cookie, one without an expiry date, which is what
// the tests start from by default.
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
    // The expiry is an optional around a variant, so "not given" and "ends with the session" are
    // different states. A cookie read from libsoup must say the second; the presence check comes
    // first because the next line dereferences it.
    ASSERT_TRUE(a.expires.has_value());
    EXPECT_TRUE(std::holds_alternative<SessionExpiry>(*a.expires));
}

TEST(CookieFromSoup, ReadsExpiryFlagsAndSameSite) {
    auto c = soup("a", "example.com");
    // The quarter second is deliberate: 9.25 s must arrive as 9 s and 250000 microseconds, so a
    // conversion through whole seconds would fail the comparison below.
    GDateTime* when = g_date_time_new_utc(2030, 5, 6, 7, 8, 9.25);
    soup_cookie_set_expires(c.get(), when);
    // The cookie holds its own reference to the date, so the test drops the one it created.
    g_date_time_unref(when);
    soup_cookie_set_secure(c.get(), TRUE);
    soup_cookie_set_http_only(c.get(), TRUE);
    struct Case {
        SoupSameSitePolicy policy;
        SameSite expected;
    };
    // The same cookie is reused and only its policy changes, so the flags and the expiry are
    // checked again under each policy.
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

// Name and value are filled in so that the domain is the only thing lacking. An absent domain and
// an empty one are both refused with an error.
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
    // Between them the rows cover domains with and without a leading dot, session and dated
    // expiry, and all three policies. The empty path in the last row must come back empty; only an
    // absent path becomes "/", as the next test shows.
    const std::vector<Cookie> cases = {
        {"s", "1", ".example.com", "/", SessionExpiry{}, false, false, SameSite::lax},
        {"t", "2", "example.com", "/x", when, true, true, SameSite::strict},
        {"u", "3", "sub.example.com", "", when, true, false, SameSite::none},
    };
    for (const Cookie& in : cases) {
        auto made = soup_from_cookie(in);
        ASSERT_TRUE(made.ok()) << made.error();
        // The caller owns the cookie that soup_from_cookie returns, so it is wrapped before
        // anything is checked.
        SoupPtr owned(*made);
        EXPECT_EQ(cookie_from_soup(owned.get()), in) << in.name;
    }
}

// Only the domain is added to name and value, because the conversion fails without one. Everything
// else is left unset to see what the result reads back as.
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

// The scope a record's domain gives: with a leading dot the cookie is sent
// to the domain and every subdomain, without one to that host alone.
TEST(SoupFromCookie, TheLeadingDotDecidesTheScope) {
    struct Case {
        const char* domain;
        const char* host;
        bool sent;
    };
    for (auto [domain, host, sent] : {
             Case{".example.com", "example.com", true},
             Case{".example.com", "www.example.com", true},
             Case{".example.com", "a.b.example.com", true},
             Case{"example.com", "example.com", true},
             Case{"example.com", "www.example.com", false},
             Case{"www.example.com", "www.example.com", true},
             Case{"www.example.com", "api.example.com", false},
             Case{"www.example.com", "example.com", false},
         }) {
        Cookie in;
        in.name = "a";
        in.value = "v";
        in.domain = domain;
        auto made = soup_from_cookie(in);
        ASSERT_TRUE(made.ok()) << made.error();
        SoupPtr owned(*made);
        // The comparison with FALSE turns the gboolean, which is an int, into a bool that can be
        // compared with the expected value.
        EXPECT_EQ(soup_cookie_domain_matches(owned.get(), host) != FALSE, sent) << domain << " to " << host;
    }
}

// The same through WebKit's own store, as the restore sets cookies: the
// cookies a request to each host carries.
class CookieStoreScope : public ::testing::Test {
protected:
    void SetUp() override {
        // The network process cannot build its sandbox inside a container.
        g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", TRUE);
        // An ephemeral manager keeps its data in memory, so each test starts with an empty store
        // and leaves nothing on disk.
        data_ = webkit_website_data_manager_new_ephemeral();
        // The cookie manager belongs to the data manager and is borrowed here, which is why
        // TearDown releases data_ alone.
        manager_ = webkit_website_data_manager_get_cookie_manager(data_);
    }
    void TearDown() override { g_object_unref(data_); }

    // Makes the asynchronous call behave like a plain one: the callback sets a local flag, and
    // wait() runs the main context, where the callback is delivered, until the flag is set.
    void add(const char* name, const char* domain) {
        Cookie c;
        c.name = name;
        c.value = "v";
        c.domain = domain;
        c.path = "/";
        auto made = soup_from_cookie(c);
        ASSERT_TRUE(made.ok());
        bool done = false;
        webkit_cookie_manager_add_cookie(
            manager_, *made, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer flag) {
                EXPECT_TRUE(
                    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr));
                *static_cast<bool*>(flag) = true;
            },
            &done);
        // The store does not take over the cookie passed to it, so the cookie is still ours to
        // free.
        soup_cookie_free(*made);
        wait(done);
    }

    // The names of the cookies a request to `url` carries, sorted.
    std::vector<std::string> sent_to(const char* url) {
        // The callback has to be a lambda without captures to convert to a C function pointer, so
        // the flag and the names travel together through the single data pointer.
        struct Answer {
            bool done = false;
            std::vector<std::string> names;
        } answer;
        webkit_cookie_manager_get_cookies(
            manager_, url, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* a = static_cast<Answer*>(data);
                GList* list =
                    webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                for (GList* it = list; it; it = it->next)
                    a->names.emplace_back(soup_cookie_get_name(static_cast<SoupCookie*>(it->data)));
                // Both the list and its cookies belong to the caller. The names were copied into
                // strings above, so they outlive the cookies freed here.
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                a->done = true;
            },
            &answer);
        wait(answer.done);
        // The tests compare against fixed lists, so the result must not depend on the order in
        // which the store returns its cookies.
        std::sort(answer.names.begin(), answer.names.end());
        return answer.names;
    }

private:
    // The flag is taken by reference because the callback changes it while the loop below is
    // dispatching; a copy would stay false.
    static void wait(const bool& done) {
        // The monotonic clock counts in microseconds, hence the factor; the deadline lies one
        // minute ahead.
        const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
        while (!done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(done) << "the cookie store did not answer";
    }

    WebKitWebsiteDataManager* data_ = nullptr;
    WebKitCookieManager* manager_ = nullptr;
};

TEST_F(CookieStoreScope, DomainCookiesReachSubdomainsAndHostOnlyCookiesDoNot) {
    add("domain", ".example.com");
    add("apex", "example.com");
    add("www", "www.example.com");
    using Names = std::vector<std::string>;
    EXPECT_EQ(sent_to("http://example.com/"), (Names{"apex", "domain"}));
    EXPECT_EQ(sent_to("http://www.example.com/"), (Names{"domain", "www"}));
    EXPECT_EQ(sent_to("http://api.example.com/"), (Names{"domain"}));
}

}  // namespace
}  // namespace shell::gtk
