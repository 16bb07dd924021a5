// Cookies through the adapter: what the pages set is listed with every
// attribute, what the application sets reaches the profile with every
// attribute, a listed cookie set back is the same cookie, and a listing
// ends even when WebView2 never answers it.

#include <cmath>

#include "webview_fixture.hpp"

namespace shell::win32::test {
namespace {

using namespace std::chrono;

// Rounds to the nearest microsecond, since a double can sit just below the fraction it stands for:
// 2139722880 becomes 2139722880000000 microseconds since the epoch.
CookieTime at_seconds(double s) { return CookieTime(microseconds(std::llround(s * 1e6))); }

// Needs a timed expiry: std::get throws std::bad_variant_access on a session one, so the caller
// tests the alternative first.
double seconds_of(const CookieExpiry& e) {
    return double(std::get<CookieTime>(e).time_since_epoch().count()) / 1e6;
}

// Cut down to whole seconds, so it can lie up to a second behind the clock; the tolerance where it
// is used absorbs that.
double now_seconds() {
    return double(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

struct Listed {
    const char* name;
    const char* url;
    const char* set_cookie;  // the page's Set-Cookie header
    Cookie expected;         // expires: session, or the seconds below
    double expires_in = 0;   // seconds from now (Max-Age), 0: as in `expected`
};

// Leaving out expires gives a session cookie, while passing std::nullopt leaves the field empty,
// which compares as a different value. The Max-Age row passes the empty one because its time is
// not known until the test runs.
Cookie cookie(const char* name, const char* value, const char* domain, const char* path, bool secure,
              bool http_only, SameSite same_site, std::optional<CookieExpiry> expires = SessionExpiry{}) {
    Cookie c;
    c.name = name;
    c.value = value;
    c.domain = domain;
    c.path = path;
    c.secure = secure;
    c.http_only = http_only;
    c.same_site = same_site;
    c.expires = expires;
    return c;
}

// A header without Domain is expected back with the bare host, one with Domain=fotoloom.test with
// a leading dot. Without SameSite the row expects lax; without Path, the address up to its last
// slash, so /albums/list gives /albums. 2139722880 is 21 Oct 2037 07:28:00 GMT in seconds since
// the epoch.
const Listed listed[] = {
    {"SessionHostOnly", "https://www.fotoloom.test/", "a=1",
     cookie("a", "1", "www.fotoloom.test", "/", false, false, SameSite::lax)},
    {"DomainWithMaxAge", "https://www.fotoloom.test/", "b=2; Domain=fotoloom.test; Path=/; Max-Age=3600",
     cookie("b", "2", ".fotoloom.test", "/", false, false, SameSite::lax, std::nullopt), 3600},
    {"SecureHttpOnlyStrict", "https://www.fotoloom.test/", "c=3; Secure; HttpOnly; SameSite=Strict",
     cookie("c", "3", "www.fotoloom.test", "/", true, true, SameSite::strict)},
    {"SameSiteNoneSecure", "https://www.fotoloom.test/", "d=4; SameSite=None; Secure",
     cookie("d", "4", "www.fotoloom.test", "/", true, false, SameSite::none)},
    {"DefaultPath", "https://www.fotoloom.test/albums/list", "e=5",
     cookie("e", "5", "www.fotoloom.test", "/albums", false, false, SameSite::lax)},
    {"ExpiresDate", "https://www.fotoloom.test/", "f=6; Expires=Wed, 21 Oct 2037 07:28:00 GMT",
     cookie("f", "6", "www.fotoloom.test", "/", false, false, SameSite::lax, at_seconds(2139722880))},
};

class ListedCookies : public WebViewTest, public ::testing::WithParamInterface<Listed> {};

TEST_P(ListedCookies, ComeWithEveryAttribute) {
    open();
    ASSERT_TRUE(ready());
    const Listed& c = GetParam();
    ASSERT_EQ(standin(std::string("page-cookie ") + c.url + " " + c.set_cookie), "ok");
    auto got = cookies();
    ASSERT_TRUE(got.ok()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    Cookie actual = (*got)[0];
    if (c.expires_in > 0) {
        ASSERT_TRUE(actual.expires && std::holds_alternative<CookieTime>(*actual.expires));
        EXPECT_NEAR(seconds_of(*actual.expires), now_seconds() + c.expires_in, 10);
        // The time has been checked with a tolerance, so it is emptied to match the row's
        // std::nullopt and the equality below still covers the other fields.
        actual.expires = std::nullopt;
    }
    EXPECT_EQ(actual, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ListedCookies, ::testing::ValuesIn(listed),
                         [](const auto& p) { return std::string(p.param.name); });

struct Set {
    const char* name;
    Cookie cookie;
    const char* expected;  // the stand-in's description of the stored cookie
};

const Set set[] = {
    {"SessionHostOnly", cookie("a", "1", "www.fotoloom.test", "/", false, false, SameSite::lax),
     "a=1 domain=www.fotoloom.test path=/ expires=session secure=0 httponly=0 samesite=lax"},
    {"DomainWithExpiry",
     cookie("b", "2", ".fotoloom.test", "/", false, false, SameSite::lax, at_seconds(2139722880)),
     "b=2 domain=.fotoloom.test path=/ expires=2139722880 secure=0 httponly=0 samesite=lax"},
    {"SecureHttpOnlyStrict", cookie("c", "3", "www.fotoloom.test", "/", true, true, SameSite::strict),
     "c=3 domain=www.fotoloom.test path=/ expires=session secure=1 httponly=1 samesite=strict"},
    {"SameSiteNoneSecure", cookie("d", "4", ".fotoloom.test", "/", true, false, SameSite::none),
     "d=4 domain=.fotoloom.test path=/ expires=session secure=1 httponly=0 samesite=none"},
    {"Path", cookie("e", "5", "www.fotoloom.test", "/albums", false, false, SameSite::lax),
     "e=5 domain=www.fotoloom.test path=/albums expires=session secure=0 httponly=0 samesite=lax"},
};

class SetCookies : public WebViewTest, public ::testing::WithParamInterface<Set> {};

TEST_P(SetCookies, ReachTheProfileWithEveryAttribute) {
    open();
    ASSERT_TRUE(ready());
    on_main([&] { window->set_cookie(GetParam().cookie); });
    // An empty turn of the loop, so that work the call may have queued there gets its chance
    // before the profile is read.
    on_main([] {});
    // The whole reply is compared, so a second cookie in the profile would fail the test too.
    EXPECT_EQ(standin("cookies"), std::string(GetParam().expected) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SetCookies, ::testing::ValuesIn(set),
                         [](const auto& p) { return std::string(p.param.name); });

using CookiesTest = WebViewTest;

TEST_F(CookiesTest, AnExpiryInThePastRemovesTheCookie) {
    open();
    ASSERT_TRUE(ready());
    ASSERT_EQ(standin("page-cookie https://www.fotoloom.test/ sid=1; Domain=fotoloom.test; Max-Age=600"),
              "ok");
    // Removal goes by name, domain and path, so these repeat the stored cookie's:
    // Domain=fotoloom.test is held as .fotoloom.test and the path defaults to /. 1000 seconds is
    // 00:16:40 on 1 January 1970.
    auto gone = cookie("sid", "", ".fotoloom.test", "/", false, false, SameSite::lax, at_seconds(1000));
    on_main([&] { window->set_cookie(gone); });
    on_main([] {});
    EXPECT_EQ(standin("cookies"), "");
}

TEST_F(CookiesTest, ACookieWithoutADomainIsNotSet) {
    open();
    ASSERT_TRUE(ready());
    Cookie c = cookie("a", "1", "", "/", false, false, SameSite::lax);
    // The helper takes a plain string and would leave an empty domain, not an absent one, so the
    // field is reset here.
    c.domain = std::nullopt;
    on_main([&] { window->set_cookie(c); });
    on_main([] {});
    EXPECT_EQ(standin("cookies"), "");
}

// What the application saves and restores: every cookie listed, set back
// into an empty profile, is the same cookie again.
TEST_F(CookiesTest, ListedCookiesSetBackAreTheSameCookies) {
    open();
    ASSERT_TRUE(ready());
    for (auto& c : listed) ASSERT_EQ(standin(std::string("page-cookie ") + c.url + " " + c.set_cookie), "ok");
    const std::string before = standin("cookies");
    auto got = cookies();
    ASSERT_TRUE(got.ok()) << got.error();
    // The rows use different names, so none replaces another. The cookie under /albums must be
    // listed too, although the window is on the home address.
    ASSERT_EQ(got->size(), std::size(listed));
    ASSERT_EQ(standin("clear-cookies"), "ok");
    on_main([&] {
        for (auto& c : *got) window->set_cookie(c);
    });
    on_main([] {});
    EXPECT_EQ(standin("cookies"), before);
}

// A browser process that goes while it lists may lose GetCookies'
// completion: the listing still ends, within its bound, and says why.
TEST_F(CookiesTest, AListingWhoseAnswerIsLostEndsWithinItsBound) {
    open();
    ASSERT_TRUE(ready());
    ASSERT_EQ(standin("lose-cookie-answers on"), "ok");
    auto lost = cookies();
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error(), "list cookies: no answer from WebView2 within 5 s");
    EXPECT_FALSE(log("cookies-answer-lost").empty());
    ASSERT_EQ(standin("lose-cookie-answers off"), "ok");
    EXPECT_TRUE(cookies().ok()) << "answered again";
}

// A new browser process starts from the profile on disk, without the
// session. Whoever keeps the cookies hears of it at once, before a listing
// of the new store is answered, and the page's reload waits until the
// cookies set back are in the store, as the first load does.
TEST_F(CookiesTest, ANewBrowserProcessIsToldOfAndItsReloadWaitsForTheCookiesSetBack) {
    WindowOptions o = options();
    o.hold_first_load = minutes(5);
    open(o);
    int renewals = 0;  // main thread
    std::optional<std::size_t> listed_at_renewal;
    on_main([&] {
        EXPECT_TRUE(window->watch_cookie_store([&] {
            ++renewals;
            // Anything listed from now on comes from the new store.
            window->cookies([&](Result<std::vector<Cookie>> r) { listed_at_renewal = r ? r->size() : 99; });
        }));
        window->release_first_load();
    });
    ASSERT_TRUE(ready());
    ASSERT_EQ(standin("page-cookie https://www.fotoloom.test/ sid=s1"), "ok");
    standin("reset");
    EXPECT_EQ(standin("process-failed browser-exited"), "raised");
    ASSERT_TRUE(logged("controller-created"));
    ASSERT_TRUE(eventually([&] {
        bool answered = false;
        on_main([&] { answered = listed_at_renewal.has_value(); });
        return answered;
    }));
    on_main([&] {
        EXPECT_EQ(renewals, 1);
        EXPECT_EQ(listed_at_renewal, std::optional<std::size_t>(0)) << "the session outlived its process";
    });
    // The host's reload, asked for before the new view was ready, is held
    // until the session is back.
    EXPECT_TRUE(log("navigate ").empty());
    on_main([&] {
        window->set_cookie(cookie("sid", "s1", "www.fotoloom.test", "/", false, false, SameSite::lax));
        window->release_first_load();
    });
    ASSERT_TRUE(logged("navigate "));
    EXPECT_EQ(log("navigate ").front(), std::string("navigate ") + home + " cookies=sid=s1");
}

}  // namespace
}  // namespace shell::win32::test
