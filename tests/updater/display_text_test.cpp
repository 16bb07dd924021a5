/*
 * Checks how text is cleaned and shortened before it is displayed. Each unwanted character or
 * undecodable byte is replaced rather than dropped, and the length is then limited in characters,
 * with an ellipsis marking a cut.
 */
#include "tray_base/updater/display_text.hpp"

#include <gtest/gtest.h>

namespace tray_base::updater {
namespace {

const std::string kR = "\uFFFD";  // what an unsafe character becomes

TEST(DisplayText, ReplacesControlAndBidiCharacters) {
    // Replacement is per character for valid UTF-8 and per byte otherwise. The encoded surrogate
    // ed a0 80 is three bad bytes and so gives three marks, while U+009B, two bytes long, gives
    // one.
    const std::pair<std::string, std::string> cases[] = {
        {"1.5.0", "1.5.0"},
        {"caf\u00e9 \u65e5\u672c \U0001F600", "caf\u00e9 \u65e5\u672c \U0001F600"},
        {"\x1b[2J\x1b]0;title\x07", kR + "[2J" + kR + "]0;title" + kR},
        {"a\nb\rc\td", "a" + kR + "b" + kR + "c" + kR + "d"},
        {std::string("nul\0x", 5), "nul" + kR + "x"},
        {"del\x7f", "del" + kR},
        {"csi\u009b31m \u0085next", "csi" + kR + "31m " + kR + "next"},
        {"\u202eexe.txt", kR + "exe.txt"},
        {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069 \u200e\u200f\u061c",
         kR + kR + kR + kR + " " + kR + kR + kR + kR + " " + kR + kR + kR},
        {"line\u2028para\u2029", "line" + kR + "para" + kR},
        {"bad \xff\xc3 utf8 \xed\xa0\x80", "bad " + kR + kR + " utf8 " + kR + kR + kR},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(display_text(text), shown) << text;
}

TEST(DisplayText, CapsTheLength) {
    const std::string cut = "\u2026";
    // The ellipsis counts towards the limit: with a limit of 5, six letters become four and the
    // ellipsis.
    const std::pair<std::string, std::string> cases[] = {
        {"abcde", "abcde"},
        {"abcdef", "abcd" + cut},
        {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9"},  // counted in characters
        {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9" + cut},
        {"\x1b\x1b\x1b\x1b\x1b\x1b", kR + kR + kR + kR + cut},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(display_text(text, 5), shown) << text;
    const std::string huge(1 << 20, 'x');
    EXPECT_EQ(display_text(huge), std::string(kDisplayTextMax - 1, 'x') + cut);
}

}  // namespace
}  // namespace tray_base::updater
