// Writes the cookie text byte for byte in the layout the file keeps.
#include <cstdio>

#include "fotoloom/cookies/cookie_text.hpp"

namespace fotoloom::cookies {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return length;
}

void append_escaped_char(std::string& out, char c) {
    switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
        out += buffer;
        return;
    }
    out += c;
}

void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += replacement_character;
            ++i;
        } else if (length == 1) {
            append_escaped_char(out, text[i++]);
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
}

void append_member(std::string& out, std::string_view key, std::string_view raw_value, bool last) {
    out += "    \"";
    out += key;
    out += "\": ";
    out += raw_value;
    out += last ? "\n" : ",\n";
}

void append_string_member(std::string& out, std::string_view key, std::string_view value, bool last = false) {
    std::string quoted;
    append_string(quoted, value);
    append_member(out, key, quoted, last);
}

void append_record(std::string& out, const StoredCookie& cookie) {
    out += "  {\n";
    append_string_member(out, "name", cookie.name);
    append_string_member(out, "value", cookie.value);
    append_string_member(out, "domain", cookie.domain);
    append_string_member(out, "path", cookie.path);
    append_member(out, "secure", cookie.secure ? "true" : "false", false);
    append_member(out, "httpOnly", cookie.http_only ? "true" : "false", false);
    append_member(out, "expirationDate", std::to_string(cookie.expiration_date), false);
    append_string_member(out, "sameSite", cookie.same_site, true);
    out += "  }";
}

}  // namespace

std::string serialise_cookies(const std::vector<StoredCookie>& cookies) {
    if (cookies.empty()) return "[]";
    std::string out = "[\n";
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        append_record(out, cookies[i]);
        out += i + 1 < cookies.size() ? ",\n" : "\n";
    }
    out += "]";
    return out;
}

shell::Result<std::string> serialise_cookie_file(const std::vector<StoredCookie>& cookies,
                                                 shell::DataProtection& protection) {
    return protection.protect(serialise_cookies(cookies));
}

}  // namespace fotoloom::cookies
