// The Win32 backend's small parts: the exclusive claim of a download's
// destination, cookie expiry and fields, icons.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "shell/os.hpp"
#include "win32.claim.hpp"
#include "win32.cookie_fields.hpp"
#include "win32.cookie_time.hpp"
#include "win32.icon.hpp"

namespace shell::win32 {
namespace {

// create_new_file has three outcomes: true when it made the file, false when the name is taken,
// and an error when it could not try, as in a missing folder. A caller has to check ok() before
// reading the value.
TEST(DownloadClaim, ANameIsClaimedOnceAndNeverOverwritesAFile) {
    const auto dir = std::filesystem::temp_directory_path() / L"fotoloom-claim-test";
    // A file left by an earlier run would make the first claim come back as taken.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto path = dir / L"r\u00e9sum\u00e9.pdf";

    auto first = os::create_new_file(path);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(*first);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    auto second = os::create_new_file(path);
    ASSERT_TRUE(second.ok());
    EXPECT_FALSE(*second) << "taken";

    {
        // Fills the claimed file as a finished download would; its size is what keeps
        // drop_empty_claim from deleting it.
        std::FILE* f = _wfopen(path.c_str(), L"wb");
        std::fputs("content", f);
        std::fclose(f);
    }
    drop_empty_claim(path);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a file with content is not a leftover claim";
    std::filesystem::remove(path);
    ASSERT_TRUE(os::create_new_file(path).ok());
    drop_empty_claim(path);
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_FALSE(os::create_new_file(dir / L"missing" / L"a.txt").ok()) << "a folder that does not exist";
}

TEST(CookieExpiry, SecondsRoundTripAndSessionsStaySessions) {
    // Seconds become whole microseconds: 1700000000.5 * 1000000 = 1700000000500000. The fractions
    // .5 and .25 are exact in a double, so plain equality holds here and on the way back.
    EXPECT_EQ(expiry_from_seconds(1700000000.5, false),
              CookieExpiry(CookieTime(std::chrono::microseconds(1700000000500000))));
    EXPECT_EQ(seconds_from_expiry(expiry_from_seconds(1700000000.25, false)), 1700000000.25);
    EXPECT_EQ(expiry_from_seconds(-1, true), CookieExpiry(SessionExpiry{}));
    EXPECT_EQ(expiry_from_seconds(1e9, true), CookieExpiry(SessionExpiry{})) << "the flag wins";
    // A session cookie has no time to give, so the result is empty rather than zero or a negative
    // number.
    EXPECT_FALSE(seconds_from_expiry(SessionExpiry{}));
}

// The record through the fields WebView2 is given and lists: the domain
// passes unchanged, so a domain cookie keeps its dot and a host-only one
// stays without.
TEST(CookieFields, RoundTripKeepsTheScopeAndEveryAttribute) {
    const CookieTime when{std::chrono::microseconds(1800000000250000)};
    // The domains cover a leading dot, none, and a doubled one that must not be tidied up. The
    // apex case adds an empty value, an empty path and a session expiry, which must all survive
    // the round trip.
    const std::vector<Cookie> cases = {
        {"sid", "s", ".fotoloom.com", "/", when, true, true, SameSite::lax},
        {"host", "h", "www.fotoloom.com", "/app", when, false, false, SameSite::strict},
        {"apex", "", "fotoloom.com", "", SessionExpiry{}, true, false, SameSite::none},
        {"odd", "\u00fc", "..fotoloom.com", "/", when, false, true, SameSite::lax},
    };
    for (const Cookie& in : cases) {
        auto fields = fields_from_cookie(in);
        ASSERT_TRUE(fields.ok()) << fields.error();
        EXPECT_EQ(fields->domain, *in.domain) << "CreateCookie gets the domain as it is";
        EXPECT_EQ(cookie_from_fields(*fields), in) << in.name;
    }
}

TEST(CookieFields, GivesOnlyWhatTheRecordSetsAndNeedsADomain) {
    Cookie bare;
    bare.name = "a";
    bare.value = "v";
    EXPECT_FALSE(fields_from_cookie(bare).ok());
    // A domain that is set but empty is refused just like one that was never set.
    bare.domain = "";
    EXPECT_FALSE(fields_from_cookie(bare).ok());
    bare.domain = "fotoloom.com";
    auto fields = fields_from_cookie(bare);
    ASSERT_TRUE(fields.ok());
    // With no path given the fields carry "/", and the last four stay at their defaults, so
    // attributes the record leaves open are not made up.
    EXPECT_EQ(*fields, (WebView2CookieFields{"a", "v", "fotoloom.com", "/", {}, {}, {}, {}}));
    bare.expires = SessionExpiry{};
    EXPECT_FALSE(fields_from_cookie(bare)->expires) << "a session cookie gets no expiry";
}

TEST(Icon, MadeFromRgbaOfTheRightSizeOnly) {
    // Four bytes a pixel: 32 * 32 * 4 = 4096.
    Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80)};
    HICON handle = icon_from_rgba(icon);
    ASSERT_TRUE(handle);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(handle, &info));
    BITMAP bitmap{};
    GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 32);
    EXPECT_EQ(bitmap.bmHeight, 32);
    // GetIconInfo makes new bitmaps that belong to the caller, so they are deleted apart from the
    // icon itself.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(handle);

    // One byte short, 4095 for a 32 by 32 icon, must give a null handle; so must an icon with no
    // pixels at all.
    icon.rgba.pop_back();
    EXPECT_FALSE(icon_from_rgba(icon));
    EXPECT_FALSE(icon_from_rgba(Icon{}));
}

}  // namespace
}  // namespace shell::win32
