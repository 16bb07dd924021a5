// The cookie text: the byte-exact layout as written and the strict reading.
#include "fotoloom/cookies/cookie_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fotoloom::cookies {
namespace {

// Opened in binary mode so that line ends are not translated on Windows, which would spoil a
// byte-for-byte comparison. A file that cannot be opened gives an empty string and no error; the
// caller has to check for that.
std::string read_golden(const std::string& name) {
    std::ifstream in(std::string(FOTOLOOM_SOURCE_DIR) + "/tests/cookies/golden/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A domain cookie, a host-only one, and one read from a file that did not
// keep the difference (written without "hostOnly").
const std::vector<StoredCookie> three_cookies = {
    {"sid", "abc", "fotoloom.com", "/", true, false, 1800000000, "lax", false},
    {"quote\"back\\slash", "ctl\b\f\n\r\t\x01\x1f/\u00fc\u20ac\U0001F600\x7f", "WWW.FotoLoom.com", "", false,
     true, -42, "no_restriction", true},
    {"u", "", "fotoloomcdn.net", "/p", true, true, 0, "strict", std::nullopt},
};

TEST(SerialiseCookies, MatchesTheGoldenFileByteForByte) {
    const std::string golden = read_golden("three_cookies.json");
    // Stops on a missing golden file, which reads as empty, before the comparison could blame the
    // serialiser.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(serialise_cookies(three_cookies), golden);
}

// Neither a space between the brackets nor a newline after them.
TEST(SerialiseCookies, EmptyListIsTwoCharacters) { EXPECT_EQ(serialise_cookies({}), "[]"); }

TEST(SerialiseCookies, ReadsBackAsTheSameList) {
    // The parse result is an optional compared with a plain vector, so a failed parse is unequal
    // too and needs no check of its own. The list covers escapes, control characters, text beyond
    // ASCII, a negative expiry and all three states of host_only.
    EXPECT_EQ(parse_cookies(serialise_cookies(three_cookies)), three_cookies);
    EXPECT_EQ(parse_cookies("[]"), std::vector<StoredCookie>{});
}

TEST(SerialiseCookies, BytesThatAreNotUtf8StillReadBack) {
    // \xff can never occur in UTF-8, and \xc3 opens a two-byte sequence that is cut off here. The
    // reader refuses raw bytes like these, so the writer has to replace them; otherwise one odd
    // cookie would make the whole file unreadable.
    const std::vector<StoredCookie> odd = {{"n\xff", "v\xc3", "fotoloom.com", "/", true, false, 1, "lax"}};
    const auto read = parse_cookies(serialise_cookies(odd));
    ASSERT_TRUE(read.has_value());
    // The list survives but the byte does not: "n\xff" returns as "n" followed by the replacement
    // character U+FFFD.
    EXPECT_EQ((*read)[0].name, "n\uFFFD");
    EXPECT_EQ((*read)[0].value, "v\uFFFD");
}

// --- parse -----------------------------------------------------------------------

const std::vector<std::string> complete_members = {
    R"("name": "sid")",  R"("value": "v")",      R"("domain": "fotoloom.com")",     R"("path": "/")",
    R"("secure": true)", R"("httpOnly": false)", R"("expirationDate": 1700000000)", R"("sameSite": "lax")"};

// Joins the members as they are, without checking or escaping them, which lets the cases build
// invalid and repeated members. No members give "{}".
std::string object(const std::vector<std::string>& members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members.size(); ++i) text += (i ? ", " : "") + members[i];
    return text + "}";
}

// The complete record with the member of `key` replaced by `member` (or
// dropped when it is empty), and `extra` members appended.
std::string record(const std::string& key = "", const std::string& member = "",
                   const std::vector<std::string>& extra = {}) {
    std::vector<std::string> members;
    for (const auto& m : complete_members) {
        // The closing quote is part of the match, so a key is matched whole and not as the
        // beginning of a longer one. A key that is not among the complete members replaces
        // nothing, which is why hostOnly has to be passed through `extra`.
        if (!key.empty() && m.starts_with("\"" + key + "\"")) {
            if (!member.empty()) members.push_back(member);
        } else {
            members.push_back(m);
        }
    }
    // Extras are appended without a look at the keys already there. Passing "name" again therefore
    // yields an object with two names, as the duplicate cases need.
    members.insert(members.end(), extra.begin(), extra.end());
    return object(members);
}

// What `complete_members` must parse to; the two have to be changed together. host_only is not
// given here, matching text that has no "hostOnly".
const StoredCookie complete_record{"sid", "v", "fotoloom.com", "/", true, false, 1700000000, "lax"};

StoredCookie with_scope(bool host_only) {
    StoredCookie c = complete_record;
    c.host_only = host_only;
    return c;
}

// Used with both ends of int64. A reader that went through a double would miss them:
// 9223372036854775807 has no exact double and would round to 9223372036854775808.
StoredCookie with_expiry(std::int64_t expiry) {
    StoredCookie c = complete_record;
    c.expiration_date = expiry;
    return c;
}

struct ParseCase {
    const char* what;
    std::string text;
    std::optional<std::vector<StoredCookie>> expected;  // nullopt: the parse fails
};

class ParseCookies : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCookies, FollowsTheReadingRules) {
    // Both sides are optionals, so one body serves accepted and rejected texts: two nullopts are
    // equal. An empty list is not nullopt, which keeps "[]", a valid file without cookies, apart
    // from "", a failure.
    EXPECT_EQ(parse_cookies(GetParam().text), GetParam().expected);
}

const std::optional<std::vector<StoredCookie>> fails = std::nullopt;
const std::vector<StoredCookie> one{complete_record};

// The reader checks structure and types, not meaning: an unknown sameSite word, an empty name and
// an empty domain all pass here and are dealt with when cookies are restored. In the "before the
// other keys" case, substr(1, size - 2) strips the braces from a finished record, so that its
// eight members can follow hostOnly inside a new object.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseCookies,
    ::testing::Values(
        ParseCase{"empty array", "[]", std::vector<StoredCookie>{}},
        ParseCase{"whitespace around", " \t\r\n[ ]\n\t ", std::vector<StoredCookie>{}},
        ParseCase{"one record written without hostOnly: scope unknown", "[" + record() + "]", one},
        ParseCase{"keys in another order",
                  object({complete_members.rbegin(), complete_members.rend()}).insert(0, "[") + "]", one},
        ParseCase{"extra keys of any value are ignored",
                  "[" +
                      record("", "",
                             {R"("extra": {"a": [1, 2.5, null, {"b": "c"}]})", R"("other": 1e9)",
                              R"("other": null)", R"("name2": [])"}) +
                      "]",
                  one},
        ParseCase{"negative expiry", "[" + record("expirationDate", R"("expirationDate": -5)") + "]",
                  std::vector<StoredCookie>{with_expiry(-5)}},
        ParseCase{"largest int64",
                  "[" + record("expirationDate", R"("expirationDate": 9223372036854775807)") + "]",
                  std::vector<StoredCookie>{with_expiry(INT64_MAX)}},
        ParseCase{"smallest int64",
                  "[" + record("expirationDate", R"("expirationDate": -9223372036854775808)") + "]",
                  std::vector<StoredCookie>{with_expiry(INT64_MIN)}},
        ParseCase{"hostOnly true", "[" + record("", "", {R"("hostOnly": true)"}) + "]",
                  std::vector<StoredCookie>{with_scope(true)}},
        ParseCase{"hostOnly false, before the other keys",
                  "[" + object({R"("hostOnly": false)", record().substr(1, record().size() - 2)}) + "]",
                  std::vector<StoredCookie>{with_scope(false)}},
        ParseCase{"any sameSite text", "[" + record("sameSite", R"("sameSite": "Whatever")") + "]",
                  std::vector<StoredCookie>{[] {
                      // Called on the spot to get a copy of the complete record with a single
                      // field changed.
                      StoredCookie c = complete_record;
                      c.same_site = "Whatever";
                      return c;
                  }()}},
        ParseCase{"empty name and domain are not parse errors",
                  "[" + record("name", R"("name": "")") + "," + record("domain", R"("domain": "")") + "]",
                  std::vector<StoredCookie>{[] {
                                                // The first of two results: the records must come
                                                // out in the order of the text, the one without a
                                                // name before the one without a domain.
                                                StoredCookie c = complete_record;
                                                c.name = "";
                                                return c;
                                            }(),
                                            [] {
                                                StoredCookie c = complete_record;
                                                c.domain = "";
                                                return c;
                                            }()}}));

// One fault anywhere gives nullopt for the whole text, never a shortened list. The expiry must be
// written as an integer: 1700000000.0 and 17e8 fail although their values are whole, and
// 9223372036854775808 fails for being one above the largest int64. A repeated key fails even when
// both values agree. hostOnly may be absent, but when present it must be a boolean, so null is
// refused as well.
INSTANTIATE_TEST_SUITE_P(
    Rejected, ParseCookies,
    ::testing::Values(
        ParseCase{"nothing", "", fails}, ParseCase{"only whitespace", "  \n", fails},
        ParseCase{"byte-order mark", "\xEF\xBB\xBF[]", fails},
        ParseCase{"object at the top", record(), fails}, ParseCase{"null at the top", "null", fails},
        ParseCase{"text after the array", "[] x", fails}, ParseCase{"second array", "[][]", fails},
        ParseCase{"unterminated", "[" + record(), fails},
        ParseCase{"trailing comma", "[" + record() + ",]", fails}, ParseCase{"comment", "/* c */[]", fails},
        ParseCase{"number element", "[1]", fails}, ParseCase{"null element", "[null]", fails},
        ParseCase{"array element", "[[]]", fails},
        ParseCase{"missing sameSite", "[" + record("sameSite") + "]", fails},
        ParseCase{"missing name", "[" + record("name") + "]", fails},
        ParseCase{"one bad element spoils all", "[" + record() + "," + record("path") + "]", fails},
        ParseCase{"duplicate name", "[" + record("", "", {R"("name": "again")"}) + "]", fails},
        ParseCase{"duplicate expirationDate", "[" + record("", "", {R"("expirationDate": 1)"}) + "]", fails},
        ParseCase{"duplicate hostOnly",
                  "[" + record("", "", {R"("hostOnly": true)", R"("hostOnly": true)"}) + "]", fails},
        ParseCase{"string hostOnly", "[" + record("", "", {R"("hostOnly": "true")"}) + "]", fails},
        ParseCase{"null hostOnly", "[" + record("", "", {R"("hostOnly": null)"}) + "]", fails},
        ParseCase{"null name", "[" + record("name", R"("name": null)") + "]", fails},
        ParseCase{"number value", "[" + record("value", R"("value": 5)") + "]", fails},
        ParseCase{"object domain", "[" + record("domain", R"("domain": {})") + "]", fails},
        ParseCase{"array path", "[" + record("path", R"("path": ["/"])") + "]", fails},
        ParseCase{"string secure", "[" + record("secure", R"("secure": "true")") + "]", fails},
        ParseCase{"number httpOnly", "[" + record("httpOnly", R"("httpOnly": 0)") + "]", fails},
        ParseCase{"number sameSite", "[" + record("sameSite", R"("sameSite": 1)") + "]", fails},
        ParseCase{"string expiry", "[" + record("expirationDate", R"("expirationDate": "1")") + "]", fails},
        ParseCase{"boolean expiry", "[" + record("expirationDate", R"("expirationDate": true)") + "]", fails},
        ParseCase{"zero fraction", "[" + record("expirationDate", R"("expirationDate": 1700000000.0)") + "]",
                  fails},
        ParseCase{"fraction", "[" + record("expirationDate", R"("expirationDate": 1.5)") + "]", fails},
        ParseCase{"exponent", "[" + record("expirationDate", R"("expirationDate": 17e8)") + "]", fails},
        ParseCase{"above int64",
                  "[" + record("expirationDate", R"("expirationDate": 9223372036854775808)") + "]", fails},
        ParseCase{"below int64",
                  "[" + record("expirationDate", R"("expirationDate": -9223372036854775809)") + "]", fails},
        ParseCase{"above uint64",
                  "[" + record("expirationDate", R"("expirationDate": 18446744073709551616)") + "]", fails},
        ParseCase{"invalid UTF-8", "[" + record("value", "\"value\": \"\xff\"") + "]", fails},
        ParseCase{"raw control character", "[" + record("value", "\"value\": \"a\nb\"") + "]", fails}));

}  // namespace
}  // namespace fotoloom::cookies
