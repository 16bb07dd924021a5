#include "tray_base/updater/display_text.hpp"

#include <algorithm>

#include "shell/utf8.hpp"

namespace tray_base::updater {

namespace {

const std::string_view kReplacement = "\uFFFD";
const std::string_view kCut = "\u2026";

// The code point of the well-formed sequence text[i, i + length).
char32_t code_point(std::string_view text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(text[i + k])); };
    if (length == 1) return byte(0);
    char32_t value = byte(0) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(k) & 0x3F);
    return value;
}

// Characters that move the cursor, start terminal sequences or reorder
// what is displayed around them.
bool unsafe(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Whether `text` holds more than `max_chars` characters, counting each byte
// that is not UTF-8 as one.
bool longer_than(std::string_view text, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++chars) {
        if (chars == max_chars) return true;
        i += std::max<std::size_t>(shell::utf8_sequence_length(text, i), 1);
    }
    return false;
}

}  // namespace

std::string display_text(std::string_view text, std::size_t max_chars) {
    const bool cut = longer_than(text, max_chars);
    const std::size_t keep = cut && max_chars > 0 ? max_chars - 1 : max_chars;
    std::string out;
    std::size_t i = 0;
    for (std::size_t chars = 0; chars < keep && i < text.size(); ++chars) {
        const std::size_t length = shell::utf8_sequence_length(text, i);
        if (length == 0 || unsafe(code_point(text, i, length))) {
            out += kReplacement;
        } else {
            out.append(text.substr(i, length));
        }
        i += std::max<std::size_t>(length, 1);
    }
    if (cut && max_chars > 0) out += kCut;
    return out;
}

}  // namespace tray_base::updater
