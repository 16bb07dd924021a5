// Per-user protection on Windows: DPAPI for the current user behind a short
// header. DPAPI's own blob differs between Windows and Wine, so the tests
// hold to what the caller sees: round trip, plain bytes passed through, and
// any change to sealed bytes refused.
#include "shell/protection/dpapi_protection.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace shell {
namespace {

// The test looks for "secret-value" in the sealed bytes, so this text has to keep that word for
// the check to mean something.
const std::string cookie_text = R"([{"name":"sid","value":"secret-value","domain":"fotoloom.com"}])";

TEST(DpapiProtection, RoundTripsAndHidesTheText) {
    fotoloom::cookies::testing::TempDir dir;
    auto protection = make_user_protection(dir.path());
    auto sealed = protection->protect(cookie_text);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // The magic at the front is what tells sealed data from plain bytes later on, so protect must
    // write it before the blob.
    EXPECT_TRUE(sealed->starts_with(dpapi_magic));
    EXPECT_EQ(sealed->find("secret-value"), std::string::npos);
    auto opened = protection->unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, cookie_text);
    EXPECT_EQ(protection->describe(), "DPAPI, current user");
}

TEST(DpapiProtection, EmptyTextRoundTrips) {
    auto protection = make_dpapi_protection();
    auto sealed = protection->protect("");
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(protection->unprotect(*sealed).value(), "");
}

TEST(DpapiProtection, PlainBytesAreReturnedAsTheyAre) {
    auto protection = make_dpapi_protection();
    // The length 4 is passed because the last literal starts with a zero byte: built from the bare
    // pointer, the string would end there and only repeat the empty case.
    for (const std::string& plain : {std::string(), std::string("[]"), cookie_text, std::string("\0SPK", 4)})
        EXPECT_EQ(protection->unprotect(plain).value(), plain);
}

TEST(DpapiProtection, ChangedSealedBytesAreAnError) {
    auto protection = make_dpapi_protection();
    const std::string sealed = protection->protect(cookie_text).value();
    // The header is the magic followed by one version byte, so this is also the index of the first
    // byte of the DPAPI blob.
    const std::size_t header = dpapi_magic.size() + 1;

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    // Each flip works on a fresh copy of the sealed bytes, so the changes do not add up. The
    // positions are the second byte of the blob, the middle of the data and the last byte. XOR
    // with 1 turns the lowest bit over and so is sure to change the byte.
    for (std::size_t at : {header + 1, sealed.size() / 2, sealed.size() - 1}) {
        std::string changed = sealed;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        cases.push_back({"a flipped bit", changed});
    }
    cases.push_back({"cut short", sealed.substr(0, sealed.size() - 8)});
    cases.push_back({"header only", sealed.substr(0, header)});
    std::string other_version = sealed;
    // Only the version byte right behind the magic changes here; the blob stays exactly as it was
    // sealed.
    other_version[dpapi_magic.size()] = 2;
    cases.push_back({"unknown version", other_version});

    for (const auto& c : cases) {
        auto opened = protection->unprotect(c.bytes);
        // An accepted case ends the test here, because the next line reads an error that only a
        // failed result holds.
        ASSERT_FALSE(opened.ok()) << c.what;
        EXPECT_TRUE(opened.error().starts_with("sealed data: ")) << c.what << ": " << opened.error();
    }
}

}  // namespace
}  // namespace shell
