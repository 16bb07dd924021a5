/*
 * Pins down how version texts are parsed, printed and ordered, using tables of literal cases. The
 * ordering follows semantic versioning for the numbers and pre-release parts but goes further with
 * build metadata, which takes part in both comparison and equality here.
 */
#include "tray_base/updater/version.hpp"

#include <gtest/gtest.h>

namespace tray_base::updater {
namespace {

TEST(Version, ParsesAndNormalises) {
    // Both texts of each pair are the same, so parsing and printing must lose nothing. Leading
    // zeros are fine in build metadata ("007") and in an identifier with a letter ("0a"). The last
    // case is 2^64 - 1, the largest 64-bit number.
    const std::pair<const char*, const char*> cases[] = {
        {"1.4.0", "1.4.0"},
        {"0.0.0", "0.0.0"},
        {"10.20.30", "10.20.30"},
        {"1.5.0-rc.1", "1.5.0-rc.1"},
        {"1.5.0-alpha-1.0a", "1.5.0-alpha-1.0a"},
        {"1.5.0+build.007", "1.5.0+build.007"},
        {"1.5.0-beta.2+sha.abc", "1.5.0-beta.2+sha.abc"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
    };
    for (auto [text, normal] : cases) {
        auto v = parse_version(text);
        ASSERT_TRUE(v.ok()) << text << ": " << v.error();
        EXPECT_EQ(v->to_string(), normal);
    }
}

TEST(Version, RejectsMalformed) {
    // The last case is 2^64, one more than fits, and must be refused rather than wrap to 0.
    // "1.4.0-01" fails because a numeric pre-release identifier may not start with a zero.
    const char* cases[] = {
        "",          "1",      "1.4",    "1.4.0.1",  "01.4.0",     "1.04.0",
        "1.4.00",    "v1.4.0", "1.4.0-", "1.4.0-01", "1.4.0-a..b", "1.4.0+",
        "1.4.0+a_b", "1.a.0",  " 1.4.0", "1.4.0 ",   "-1.4.0",     "18446744073709551616.0.0"};
    for (auto text : cases) EXPECT_FALSE(parse_version(text).ok()) << text;
}

TEST(Version, PrecedenceOrdersAscending) {
    // Each is lower than the next (the semantic-versioning example chain, and more).
    const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
                           "1.0.0+2",     "1.0.0+10",      "1.0.0+a",
                           "1.0.1",       "1.1.0",         "1.9.0",
                           "1.10.0",      "2.0.0"};
    // Only neighbours are compared, in both directions, so a new entry must go at its exact place
    // in the chain. Numeric identifiers compare as numbers: beta.2 comes before beta.11, and +2
    // before +10.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        auto a = parse_version(chain[i]), b = parse_version(chain[i + 1]);
        ASSERT_TRUE(a.ok() && b.ok());
        EXPECT_LT(compare_versions(*a, *b), 0) << chain[i] << " < " << chain[i + 1];
        EXPECT_GT(compare_versions(*b, *a), 0) << chain[i + 1] << " > " << chain[i];
    }
}

TEST(Version, EqualOnlyWhenEverythingIsEqual) {
    EXPECT_EQ(*parse_version("1.4.0"), *parse_version("1.4.0"));
    EXPECT_EQ(*parse_version("1.4.0-rc.1+x"), *parse_version("1.4.0-rc.1+x"));
    // Versions that differ only in build metadata are not equal, in line with the chain above,
    // where "1.0.0" is lower than "1.0.0+1".
    EXPECT_FALSE(*parse_version("1.4.0+x") == *parse_version("1.4.0"));
}

}  // namespace
}  // namespace tray_base::updater
