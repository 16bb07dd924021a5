/*
 * Checks how a release manifest is read and which of its files an installation is given. JSON
 * values go through parse_manifest, which yields either a manifest or an error text that the tests
 * compare word for word or by its beginning. A parsed manifest then goes to choose_release_file
 * with the list from platform_keys, whose order decides: the first key present wins. The tests
 * share no changing state and can run in any order.
 */
#include "tray_base/updater/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tray_base::updater {
namespace {

using nlohmann::json;

const json kEntry = {{"url", "https://example.test/a.exe"}, {"signature", "c2ln"}};

// `version` is preferred to `name`, which serves only when `version` is absent. Every leading v is
// dropped, not just one, and a pre-release part such as -rc.1 is kept.
TEST(Manifest, ReadsVersionFromVersionOrNameWithoutLeadingVs) {
    // In the JSON library's brace syntax a list of pairs that each begin with a string becomes an
    // object, hence the doubled braces even around a single field.
    const std::pair<json, const char*> cases[] = {
        {{{"version", "1.5.0"}}, "1.5.0"},
        {{{"version", "v1.5.0"}}, "1.5.0"},
        {{{"version", "vvv1.5.0-rc.1"}}, "1.5.0-rc.1"},
        {{{"name", "v1.5.0"}}, "1.5.0"},
        {{{"version", "2.0.0"}, {"name", "1.0.0"}}, "2.0.0"},
    };
    for (auto [base, expected] : cases) {
        // The required address and signature are added to each row, so that nothing but the
        // version can make parsing fail.
        json m = base;
        m["url"] = "https://example.test/a";
        m["signature"] = "c2ln";
        auto parsed = parse_manifest(m);
        ASSERT_TRUE(parsed.ok()) << m.dump() << ": " << parsed.error();
        EXPECT_EQ(parsed->version.to_string(), expected);
    }
}

// Each row breaks one thing in an otherwise acceptable manifest, and the message has to name the
// field, and the platform where the fault is inside one.
TEST(Manifest, ReportsWhatIsWrong) {
    const std::pair<json, std::string> cases[] = {
        {{{"url", "https://x.test/a"}, {"signature", "s"}}, "missing field `version`"},
        {{{"version", "1.5"}, {"url", "https://x.test/a"}, {"signature", "s"}},
         "invalid value for `version`: "},
        {{{"version", 15}, {"url", "https://x.test/a"}, {"signature", "s"}}, "invalid type for `version`"},
        {{{"version", "1.5.0"}, {"signature", "s"}}, "the `url` field was not set on the updater response"},
        {{{"version", "1.5.0"}, {"url", "https://x.test/a"}},
         "the `signature` field was not set on the updater response"},
        {{{"version", "1.5.0"}, {"url", "https://x.test/a"}, {"signature", "s"}, {"pub_date", "yesterday"}},
         "invalid value for `pub_date`: "},
        {{{"version", "1.5.0"}, {"url", "a.exe"}, {"signature", "s"}}, "invalid value for `url`"},
        {{{"version", "1.5.0"}, {"platforms", {{"linux-x86_64", {{"signature", "s"}}}}}},
         "missing field `url` in platform `linux-x86_64`"},
        {{{"version", "1.5.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://x.test/a"}}}}}},
         "missing field `signature` in platform `linux-x86_64`"},
        {{{"version", "1.5.0"}, {"platforms", json::array()}}, "invalid type for `platforms`"},
        {json::array(), "invalid type: array, expected a release manifest object"},
    };
    for (const auto& [m, prefix] : cases) {
        auto parsed = parse_manifest(m);
        ASSERT_FALSE(parsed.ok()) << m.dump();
        // Only the beginning is compared, because some messages go on with the details of why a
        // version or a date was refused. An error shorter than the prefix simply compares unequal,
        // since substr stops at the end of the text.
        EXPECT_EQ(parsed.error().substr(0, prefix.size()), prefix) << parsed.error();
    }
}

// The scheme and host may be in any case, and a port, user, query, fragment or IPv6 host is
// accepted. Other schemes, a missing host, spaces, control characters and a port above 65535 are
// refused.
TEST(Manifest, ReleaseAddressesAreWellFormedHttpsOnly) {
    // The row with the embedded NUL needs its length spelled out: 26 characters up to .exe, the
    // NUL, and 4 for .txt make 31. Built from the bare literal, the string would end at .exe and
    // be a valid address.
    const std::pair<std::string, bool> urls[] = {
        {"https://example.test/a.exe", true},
        {"HTTPS://Example.test:443/dl/a.exe?v=1#top", true},
        {"https://user@example.test/a.exe", true},
        {"https://[::1]:8443/a.exe", true},
        {"http://example.test/a.exe", false},
        {"file:///C:/Windows/a.exe", false},
        {"ftp://example.test/a.exe", false},
        {"javascript://example.test/%0Aalert(1)", false},
        {"https://example.test/a b.exe", false},
        {"https://example.test/a\nb.exe", false},
        {"https://example.test/a.exe\n", false},
        {std::string("https://example.test/a.exe\0.txt", 31), false},
        {"https://example.test/a\x7f.exe", false},
        {" https://example.test/a.exe", false},
        {"https:/example.test/a.exe", false},
        {"https:///example.test/a.exe", false},
        {"https://", false},
        {"https://example.test:99999/a.exe", false},
        {"a.exe", false},
    };
    for (const auto& [url, valid] : urls) {
        const json entry = {{"url", url}, {"signature", "c2ln"}};
        // Every address is tried in a platform's entry and at the top level, since both can lead
        // to a download. The two errors differ only in naming the platform.
        auto platforms = parse_manifest({{"version", "1.5.0"}, {"platforms", {{"windows-x86_64", entry}}}});
        auto single = parse_manifest({{"version", "1.5.0"}, {"url", url}, {"signature", "c2ln"}});
        EXPECT_EQ(platforms.ok(), valid) << url;
        EXPECT_EQ(single.ok(), valid) << url;
        if (valid) continue;
        EXPECT_EQ(platforms.error(),
                  "invalid value for `url` in platform `windows-x86_64`: not a well-formed https URL");
        EXPECT_EQ(single.error(), "invalid value for `url`: not a well-formed https URL");
    }
}

// The optional fields are kept, and a field the parser does not know is no reason to refuse the
// manifest.
TEST(Manifest, KeepsNotesAndPublicationTime) {
    auto m = parse_manifest({{"version", "1.5.0"},
                             {"notes", "Faster uploads"},
                             {"pub_date", "2026-01-31T12:00:00Z"},
                             {"url", "https://x.test/a"},
                             {"signature", "s"},
                             {"unknown", {1, 2}}});
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->notes, "Faster uploads");
    ASSERT_TRUE(m->pub_date);
    // Noon on 31 January 2026 is 20484 days and 43200 seconds after the epoch: 20484 * 86400 +
    // 43200 = 1769860800.
    EXPECT_EQ(m->pub_date->utc.time_since_epoch().count(), 1769860800);
}

// The key with the bundle type comes before the plain one. An unknown or empty type adds no key of
// its own, so only the plain key is looked up.
TEST(Manifest, PlatformKeysInLookupOrder) {
    using Keys = std::vector<std::string>;
    EXPECT_EQ(platform_keys("windows", "x86_64", "nsis"), (Keys{"windows-x86_64-nsis", "windows-x86_64"}));
    // The plain Windows key names the NSIS installer (the key released NSIS
    // clients look up): an MSI installation never falls back to it.
    EXPECT_EQ(platform_keys("windows", "x86_64", "msi"), (Keys{"windows-x86_64-msi"}));
    EXPECT_EQ(platform_keys("windows", "x86_64", "unknown"), (Keys{"windows-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "x86_64", "appimage"), (Keys{"linux-x86_64-appimage", "linux-x86_64"}));
    EXPECT_EQ(platform_keys("linux", "x86_64", ""), (Keys{"linux-x86_64"}));
}

// Once `platforms` is there, the top-level file is out of play: the Linux lookup at the end fails
// although a top-level address and signature exist.
TEST(Manifest, ChoosesTheFirstPresentPlatformAndIgnoresTopLevelFile) {
    auto m =
        parse_manifest({{"version", "1.5.0"},
                        {"url", "https://x.test/top"},
                        {"signature", "top"},
                        {"platforms",
                         {{"windows-x86_64", {{"url", "https://x.test/plain"}, {"signature", "plain"}}},
                          {"windows-x86_64-msi", {{"url", "https://x.test/msi"}, {"signature", "msi"}}}}}});
    ASSERT_TRUE(m.ok()) << m.error();
    auto nsis = choose_release_file(*m, platform_keys("windows", "x86_64", "nsis"));
    ASSERT_TRUE(nsis.ok());
    EXPECT_EQ(nsis->url, "https://x.test/plain");  // the bundle key misses, the plain key is taken
    auto msi = choose_release_file(*m, platform_keys("windows", "x86_64", "msi"));
    ASSERT_TRUE(msi.ok());
    EXPECT_EQ(msi->signature, "msi");
    // A manifest with only the plain Windows key. An MSI installation has to get an error here,
    // not the file meant for the other installer.
    auto msi_missing = parse_manifest(
        {{"version", "1.5.0"},
         {"platforms", {{"windows-x86_64", {{"url", "https://x.test/plain"}, {"signature", "plain"}}}}}});
    ASSERT_TRUE(msi_missing.ok());
    auto no_msi = choose_release_file(*msi_missing, platform_keys("windows", "x86_64", "msi"));
    ASSERT_FALSE(no_msi.ok());
    EXPECT_EQ(
        no_msi.error(),
        "None of the fallback platforms `windows-x86_64-msi` were found in the response `platforms` object");
    // The message lists the keys in the order they were tried, separated by commas.
    auto linux_file = choose_release_file(*m, platform_keys("linux", "x86_64", "deb"));
    ASSERT_FALSE(linux_file.ok());
    EXPECT_EQ(linux_file.error(),
              "None of the fallback platforms `linux-x86_64-deb, linux-x86_64` were found in the response "
              "`platforms` object");
}

// Without a `platforms` object the keys play no part: whatever the system, the one top-level file
// is given.
TEST(Manifest, SingleFileServesEveryPlatform) {
    auto m = parse_manifest({{"version", "1.5.0"}, {"url", "https://x.test/top"}, {"signature", "top"}});
    ASSERT_TRUE(m.ok());
    auto file = choose_release_file(*m, platform_keys("linux", "x86_64", "unknown"));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->url, "https://x.test/top");
}

}  // namespace
}  // namespace tray_base::updater
