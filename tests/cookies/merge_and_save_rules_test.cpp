// The two rules that decide what restore sets and when a save writes: the
// file only adds what the web view lacks, and an extended expiry is written
// rarely but never so late that a restart meets it expired.
#include <gtest/gtest.h>

#include <chrono>

#include "fotoloom/cookies/merge.hpp"
#include "fotoloom/cookies/save_rule.hpp"

namespace fotoloom::cookies {
namespace {

constexpr std::int64_t now = 1900000000;

StoredCookie file_record(std::string name, std::string domain, std::string value, std::int64_t expiry,
                         std::optional<bool> host_only = true, std::string path = "/") {
    return {std::move(name), std::move(value), std::move(domain), std::move(path), true, false, expiry,
            "lax",           host_only};
}

shell::Cookie held(std::string name, std::string domain, std::string value,
                   std::optional<std::int64_t> expiry, std::string path = "/") {
    shell::Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.path = std::move(path);
    if (expiry)
        c.expires = shell::CookieTime(std::chrono::seconds(*expiry));
    else
        c.expires = shell::SessionExpiry{};
    return c;
}

TEST(RestoreMerge, TheFileAddsOnlyWhatTheWebViewLacks) {
    const std::int64_t day = 86400;
    const struct {
        const char* what;
        StoredCookie in_file;
        std::vector<shell::Cookie> in_web_view;
        bool restored;
    } cases[] = {
        {"lacking", file_record("sid", "fotoloom.com", "f", now + day), {}, true},
        {"present, newer in the web view",
         file_record("sid", "fotoloom.com", "old", now + day),
         {held("sid", "fotoloom.com", "rotated", now + day + 60)},
         false},
        {"present, the same",
         file_record("sid", "fotoloom.com", "v", now + day),
         {held("sid", "fotoloom.com", "v", now + day)},
         false},
        {"present, its letter case aside",
         file_record("sid", "FotoLoom.com", "v", now + day),
         {held("sid", "fotoloom.com", "v", now + day)},
         false},
        {"present as a session cookie",
         file_record("sid", "fotoloom.com", "f", now + day),
         {held("sid", "fotoloom.com", "w", std::nullopt)},
         false},
        {"present, but set in the file later than in a profile that lost its last writes",
         file_record("sid", "fotoloom.com", "newest", now + day),
         {held("sid", "fotoloom.com", "older", now + day - 60)},
         true},
        {"a host-only file record, a domain cookie in the web view",
         file_record("sid", "fotoloom.com", "f", now + day, true),
         {held("sid", ".fotoloom.com", "w", now + day)},
         true},
        {"a domain file record, the same domain cookie in the web view",
         file_record("sid", "fotoloom.com", "f", now + day, false),
         {held("sid", ".fotoloom.com", "w", now + day)},
         false},
        {"a record of a file without scopes is set as host-only",
         file_record("sid", "fotoloom.com", "f", now + day, std::nullopt),
         {held("sid", "fotoloom.com", "w", now + day)},
         false},
        {"another path",
         file_record("sid", "fotoloom.com", "f", now + day, true, "/app"),
         {held("sid", "fotoloom.com", "w", now + day)},
         true},
        {"another name",
         file_record("sid2", "fotoloom.com", "f", now + day),
         {held("sid", "fotoloom.com", "w", now + day)},
         true},
        {"without a name", file_record("", "fotoloom.com", "f", now + day), {}, false},
        {"without a domain", file_record("sid", "", "f", now + day), {}, false},
    };
    for (const auto& c : cases) {
        const auto restored = records_to_restore({c.in_file}, c.in_web_view);
        EXPECT_EQ(restored.size(), c.restored ? 1u : 0u) << c.what;
        if (c.restored && !restored.empty()) {
            EXPECT_EQ(restored[0], c.in_file) << c.what;
        }
    }
}

TEST(RestoreMerge, KeepsTheFilesOrder) {
    const std::vector<StoredCookie> file = {file_record("c", "fotoloom.com", "3", now),
                                            file_record("a", "fotoloom.com", "1", now),
                                            file_record("b", "fotoloom.com", "2", now)};
    const auto restored = records_to_restore(file, {held("a", "fotoloom.com", "x", now)});
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].name, "c");
    EXPECT_EQ(restored[1].name, "b");
}

// A service that extends its cookie on every request: how often the file is
// written over ten lifetimes, and how far its expiry ever falls behind.
TEST(ExpiryRule, WritesAboutTenTimesPerLifetimeAndNeverFallsATenthBehind) {
    const std::int64_t lifetimes[] = {30, 20 * 60, 86400, 30 * 86400, 365 * 86400};
    for (const std::int64_t lifetime : lifetimes) {
        const std::int64_t step = std::max<std::int64_t>(1, lifetime / 1000);
        std::int64_t saved = now + lifetime;
        int writes = 0;
        for (std::int64_t t = now; t <= now + 10 * lifetime; t += step) {
            const std::int64_t current = t + lifetime;
            if (expiry_moved_enough(saved, current, t)) {
                saved = current;
                ++writes;
            }
            ASSERT_GT(saved - t, lifetime - lifetime / 10 - step)
                << "lifetime " << lifetime << " at " << t - now;
        }
        EXPECT_GE(writes, 90) << "lifetime " << lifetime;
        EXPECT_LE(writes, 100) << "lifetime " << lifetime;
    }
}

TEST(ExpiryRule, ShortenedOrUnchangedExpiries) {
    EXPECT_FALSE(expiry_moved_enough(now + 100, now + 100, now));
    EXPECT_TRUE(expiry_moved_enough(now + 86400, now + 60, now)) << "cut short by the service";
    EXPECT_TRUE(expiry_moved_enough(now + 10, now - 5, now)) << "already past";
    EXPECT_FALSE(expiry_moved_enough(std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::min(), now));
    EXPECT_TRUE(expiry_moved_enough(std::numeric_limits<std::int64_t>::min(), now + 60, now))
        << "no overflow from a file's expiry far outside the calendar";
}

TEST(SaveRule, WhatMakesTheFileWorthRewriting) {
    const auto sid = file_record("sid", "fotoloom.com", "1", now + 86400);
    auto extended = sid;
    extended.expiration_date += 60;
    EXPECT_FALSE(worth_saving({sid}, {sid}, now, ExpiryRule::tenth_of_lifetime));
    EXPECT_FALSE(worth_saving({sid}, {extended}, now, ExpiryRule::tenth_of_lifetime));
    EXPECT_TRUE(worth_saving({sid}, {extended}, now, ExpiryRule::exact));
    EXPECT_TRUE(worth_saving({sid}, {}, now, ExpiryRule::tenth_of_lifetime)) << "signed out";
    EXPECT_TRUE(worth_saving({}, {sid}, now, ExpiryRule::tenth_of_lifetime)) << "signed in";
    EXPECT_FALSE(worth_saving({}, {}, now, ExpiryRule::exact));
    auto moved = sid;
    moved.path = "/app";
    EXPECT_TRUE(worth_saving({sid}, {moved}, now, ExpiryRule::tenth_of_lifetime));
}

}  // namespace
}  // namespace fotoloom::cookies
