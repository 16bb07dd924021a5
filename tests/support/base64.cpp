/*
 * Converts bytes to Base64 text and back over one table, where a character's index is its six-bit
 * value. The encoder works in groups of three bytes and pads the rest; the decoder collects six
 * bits per character and emits a byte whenever eight are there.
 */
#include "base64.hpp"

namespace test_support {

namespace {

constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64(const std::string& bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // "Man" gives 0x4D616E, split into 19, 22, 5 and 46, hence "TWFu". The casts keep bytes
        // from 0x80 up from being sign-extended into the other digits.
        unsigned v =
            (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], digits[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    const std::string alphabet = digits;
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        auto pos = alphabet.find(c);
        if (pos == std::string::npos) return {};
        buffer = (buffer << 6) | unsigned(pos);
        bits += 6;
        if (bits >= 8) {
            // buffer is never cleared: bits counts what is still unused, and the mask drops the
            // older bits.
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xFF));
        }
    }
    return out;
}

}  // namespace test_support
