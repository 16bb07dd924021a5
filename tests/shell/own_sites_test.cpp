// Which pages are the service's own, and what the window's title says of
// the others.

#include "shell/own_sites.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

const OwnSites sites{.home = "https://www.fotoloom.example/",
                     .domains = {"fotoloom-id.example", ".fotoloomcdn.example"}};

TEST(OwnSites, TheHomeSiteAndTheGivenDomainsOverHttps) {
    struct Case {
        const char* url;
        bool own;
    };
    const Case cases[] = {
        {"https://www.fotoloom.example/", true},
        {"https://fotoloom.example/reset?token=1", true},  // the home's site, without "www."
        {"https://api.fotoloom.example/x", true},
        {"HTTPS://WWW.FOTOLOOM.EXAMPLE/", true},
        {"https://www.fotoloom.example./", true},  // the same host, fully qualified
        {"https://www.fotoloom.example:8443/", true},
        {"https://user:pw@www.fotoloom.example/", true},
        {"https://login.fotoloom-id.example/", true},
        {"https://img.fotoloomcdn.example/a.png", true},
        {"http://www.fotoloom.example/", false},  // the home is over https
        {"https://notfotoloom.example/", false},
        {"https://fotoloom.example.evil.example/", false},
        {"https://evil.example/www.fotoloom.example", false},
        {"https://evil.example/?https://www.fotoloom.example", false},
        {"https://www.fotoloom.example@evil.example/", false},
        {"https://evil.example\\@www.fotoloom.example/", false},
        {"https://accounts.example.org/login", false},
        {"about:blank", false},
        {"file:///home/user/page.html", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(on_own_site(sites, c.url), c.own) << c.url;
}

TEST(OwnSites, AHomeOverHttpAllowsItsOwnScheme) {
    const OwnSites local{.home = "http://www.fotoloom.test:47613/", .domains = {"fotoloom.test"}};
    EXPECT_TRUE(on_own_site(local, "http://www.fotoloom.test:47613/events"));
    EXPECT_TRUE(on_own_site(local, "https://api.fotoloom.test/"));
    EXPECT_FALSE(on_own_site(local, "http://accounts.example.org:47613/"));
    EXPECT_FALSE(on_own_site(OwnSites{}, "https://www.fotoloom.example/")) << "no home, no own site";
}

TEST(OwnSites, AnAddressOfTheWebHasTheOriginAPageReads) {
    struct Case {
        const char* url;
        const char* origin;
    };
    const Case cases[] = {
        {"https://www.fotoloom.example/a?b#c", "https://www.fotoloom.example"},
        {"https://www.fotoloom.example:443/", "https://www.fotoloom.example"},
        {"http://www.fotoloom.test:47613/", "http://www.fotoloom.test:47613"},
        {"http://Host.Example:80", "http://host.example"},
        {"https://[::1]:8443/", "https://[::1]:8443"},
    };
    for (const auto& c : cases) {
        const auto place = web_place(c.url);
        ASSERT_TRUE(place) << c.url;
        EXPECT_EQ(place->origin, c.origin) << c.url;
    }
    for (const char* other : {"about:blank", "data:text/html,x", "shell-local://page/", "https://", "x"})
        EXPECT_FALSE(web_place(other)) << other;
}

TEST(OwnSites, TheTitleNamesTheHostOfAPageElsewhere) {
    struct Case {
        const char* url;
        const char* title;
    };
    const Case cases[] = {
        {"https://www.fotoloom.example/albums", "Fotoloom"},
        {"https://login.fotoloom-id.example/", "Fotoloom"},
        {"https://accounts.example.org/login?next=%2F", "Fotoloom \u2014 accounts.example.org"},
        {"https://fotoloom.example.evil.example:8443/", "Fotoloom \u2014 fotoloom.example.evil.example"},
        {"http://www.fotoloom.example/", "Fotoloom \u2014 www.fotoloom.example"},
        {"about:blank", "Fotoloom"},
        {"", "Fotoloom"},
    };
    for (const auto& c : cases) EXPECT_EQ(window_title("Fotoloom", sites, c.url), c.title) << c.url;
}

}  // namespace
}  // namespace shell
