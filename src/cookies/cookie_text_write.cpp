// Writes the cookie text byte for byte in the layout the file keeps.
#include <cstdio>

#include "fotoloom/cookies/cookie_text.hpp"
#include "shell/utf8.hpp"

namespace fotoloom::cookies {

namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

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
        // Six characters and the terminating zero take 7 of the 8 bytes.
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
        out += buffer;
        return;
    }
    out += c;
}

// Quotes the text and keeps the output valid UTF-8, without which the JSON reader would reject the
// whole file. A length of 0 marks a byte that starts no valid sequence: it is replaced and the
// scan moves on by one, so a, 0xff, b comes out as a, U+FFFD, b.
void append_string(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = shell::utf8_sequence_length(text, i);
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

// raw_value goes out as it is, so the caller must pass finished JSON: a quoted string, true, false
// or a number. last leaves out the comma, which JSON forbids after the final member.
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
    // An unknown scope is left out rather than written as false; sameSite then closes the record
    // without a comma, and parse_cookies accepts the missing key.
    const bool scope_known = cookie.host_only.has_value();
    append_string_member(out, "sameSite", cookie.same_site, !scope_known);
    if (scope_known) append_member(out, "hostOnly", *cookie.host_only ? "true" : "false", true);
    out += "  }";
}

}  // namespace

// An empty list is the bare [] with no line break.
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

// parse_cookie_file undoes both steps in reverse: unprotect, then parse.
shell::Result<std::string> serialise_cookie_file(const std::vector<StoredCookie>& cookies,
                                                 shell::DataProtection& protection) {
    return protection.protect(serialise_cookies(cookies));
}

}  // namespace fotoloom::cookies
