// Which documents are the service's, and which downloads the gate lets go.

#include "fotoloom/download_gate.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "fotoloom/service_sites.hpp"

namespace fotoloom {
namespace {

// Checks the rule for downloads in three steps: on_sites decides from a document's address whether
// it belongs to the service, download_verdict turns that answer, the click and a count into a
// verdict, and DownloadGate supplies the count for each page. The first two are tried with tables
// of independent cases. The gate remembers what it has admitted, so the order of the admit calls
// in the last test matters.
TEST(ServiceSites, TheHomeHostAndWholeLabelsUnderTheCookieDomains) {
    const shell::OwnSites sites{.home = "http://www.fotoloom.test:47613/",
                                .domains = {"fotoloom.test", "fotoloomcdn.net"}};
    struct Case {
        std::string_view url;
        bool on;
    };
    // Only the host part decides, compared by whole labels: notfotoloom.test ends in
    // fotoloom.test, but not after a dot. Letter case, a final dot, a port and user:pw@ change
    // nothing, and a blob: address counts by the address inside it. In the evil.example case the #
    // ends the host part, so the @ behind it does not introduce a host.
    const Case cases[] = {
        {"http://www.fotoloom.test:47613/albums?x=1", true},
        {"https://fotoloom.test/", true},
        {"https://img.eu.fotoloomcdn.net/a.jpg", true},
        {"HTTPS://WWW.FOTOLOOM.TEST./", true},
        {"blob:https://www.fotoloom.test/1f0e-77", true},
        {"https://user:pw@fotoloom.test:8443/", true},
        // The home address's scheme only on its own host... and https.
        {"http://fotoloomcdn.net/", true},
        {"ftp://www.fotoloom.test/", false},
        {"https://notfotoloom.test/", false},
        {"https://fotoloom.test.example.org/", false},
        {"https://www.example.org/?u=https://www.fotoloom.test/", false},
        {"https://evil.example#@www.fotoloom.test/", false},
        {"blob:https://ads.example.net/1f0e", false},
        {"data:text/plain,hi", false},
        {"about:blank", false},
        {"", false},
        {"www.fotoloom.test", false},
    };
    for (const auto& c : cases) EXPECT_EQ(on_sites(c.url, sites), c.on) << c.url;
}

TEST(ServiceSites, AnHttpsHomeDoesNotTakePlainHttp) {
    const shell::OwnSites sites{.home = "https://www.fotoloom.com/", .domains = {"fotoloom.com"}};
    EXPECT_TRUE(on_sites("https://www.fotoloom.com/", sites));
    EXPECT_FALSE(on_sites("http://www.fotoloom.com/", sites));
}

TEST(DownloadVerdict, AClickAlwaysTheServiceUpToTheBoundStrangersNever) {
    constexpr auto bound = automatic_downloads_per_page;
    struct Case {
        bool from_service;
        bool user_gesture;
        // Counts the downloads before this one: with bound - 1 it is the last one allowed, with
        // bound the first one refused.
        std::size_t before;
        DownloadVerdict verdict;
    };
    const Case cases[] = {
        {true, true, 0, DownloadVerdict::allowed},
        {false, true, bound + 100, DownloadVerdict::allowed},
        {true, false, 0, DownloadVerdict::allowed},
        {true, false, bound - 1, DownloadVerdict::allowed},
        {true, false, bound, DownloadVerdict::over_bound},
        {false, false, 0, DownloadVerdict::foreign_without_click},
    };
    for (const auto& c : cases)
        EXPECT_EQ(download_verdict(c.from_service, c.user_gesture, c.before), c.verdict)
            << c.from_service << c.user_gesture << c.before;
}

TEST(DownloadGate, CountsOnlyDownloadsWithoutAClickPerPage) {
    DownloadGate gate;
    const shell::DownloadOrigin automatic{true, "https://www.fotoloom.com/", false, 7};
    const shell::DownloadOrigin clicked{true, "https://www.fotoloom.com/", true, 7};
    // Clicked and automatic downloads alternate on page 7. If clicks were counted too, the bound
    // would be reached halfway through the loop and the later automatic ones would fail.
    for (std::size_t i = 0; i < automatic_downloads_per_page; ++i) {
        EXPECT_EQ(gate.admit(clicked).verdict, DownloadVerdict::allowed);
        EXPECT_EQ(gate.admit(automatic).verdict, DownloadVerdict::allowed) << i;
    }
    const auto first = gate.admit(automatic);
    EXPECT_EQ(first.verdict, DownloadVerdict::over_bound);
    EXPECT_TRUE(first.first_over_bound);
    const auto second = gate.admit(automatic);
    EXPECT_EQ(second.verdict, DownloadVerdict::over_bound);
    EXPECT_FALSE(second.first_over_bound) << "told once per page";
    EXPECT_EQ(gate.admit({true, "https://www.fotoloom.com/", false, 8}).verdict, DownloadVerdict::allowed);
    // Page 8 has used only one download of its allowance, so this refusal comes from the address
    // and not from the bound.
    EXPECT_EQ(gate.admit({true, "https://ads.example.net/", false, 8}).verdict,
              DownloadVerdict::foreign_without_click);
}

}  // namespace
}  // namespace fotoloom
