// Reads the cookie text strictly: one array of complete records, each of the
// eight keys once with its JSON type, "hostOnly" at most once and boolean
// (files written before it was kept lack it), other keys ignored.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "fotoloom/cookies/cookie_text.hpp"

namespace fotoloom::cookies {

namespace {

using json = nlohmann::json;

enum class Field : unsigned {
    name,
    value,
    domain,
    path,
    secure,
    http_only,
    expiration_date,
    same_site,
    host_only,
    other
};

constexpr unsigned bit_of(Field field) { return 1u << static_cast<unsigned>(field); }
// Every key up to "sameSite"; "hostOnly" may be missing.
constexpr unsigned required_fields = bit_of(Field::host_only) - 1;

Field field_of(const std::string& key) {
    if (key == "name") return Field::name;
    if (key == "value") return Field::value;
    if (key == "domain") return Field::domain;
    if (key == "path") return Field::path;
    if (key == "secure") return Field::secure;
    if (key == "httpOnly") return Field::http_only;
    if (key == "expirationDate") return Field::expiration_date;
    if (key == "sameSite") return Field::same_site;
    if (key == "hostOnly") return Field::host_only;
    return Field::other;
}

// SAX handler. Every callback answers whether the text may still be valid;
// the first false ends the parse.
class CookieReader {
public:
    std::vector<StoredCookie> take() { return std::move(cookies_); }

    bool null() { return ignored_value(); }
    bool boolean(bool on) {
        if (ignored_value()) return true;
        if (!in_record()) return false;
        if (field_ == Field::secure) return (current_.secure = on, true);
        if (field_ == Field::http_only) return (current_.http_only = on, true);
        if (field_ == Field::host_only) return (current_.host_only = on, true);
        return false;
    }
    bool number_integer(json::number_integer_t number) { return integer(number); }
    bool number_unsigned(json::number_unsigned_t number) {
        if (ignored_value()) return true;
        if (number > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        return integer(static_cast<std::int64_t>(number));
    }
    bool number_float(json::number_float_t, const json::string_t&) { return ignored_value(); }
    bool string(json::string_t& text) {
        if (ignored_value()) return true;
        if (!in_record()) return false;
        if (std::string* target = text_field()) return (*target = std::move(text), true);
        return false;
    }
    bool binary(json::binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (skip_ > 0 || (in_record() && field_ == Field::other)) return (++skip_, true);
        if (depth_ != 1) return false;
        depth_ = 2;
        current_ = StoredCookie{};
        seen_ = 0;
        return true;
    }
    bool key(json::string_t& key) {
        if (skip_ > 0) return true;
        field_ = field_of(key);
        if (field_ == Field::other) return true;
        const unsigned bit = bit_of(field_);
        if (seen_ & bit) return false;  // the same key twice
        seen_ |= bit;
        return true;
    }
    bool end_object() {
        if (skip_ > 0) return (--skip_, true);
        if ((seen_ & required_fields) != required_fields) return false;
        cookies_.push_back(std::move(current_));
        depth_ = 1;
        return true;
    }
    bool start_array(std::size_t) {
        if (skip_ > 0 || (in_record() && field_ == Field::other)) return (++skip_, true);
        if (depth_ != 0 || opened_) return false;
        depth_ = 1;
        opened_ = true;
        return true;
    }
    bool end_array() {
        if (skip_ > 0) return (--skip_, true);
        depth_ = 0;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    bool in_record() const { return depth_ == 2; }

    // A scalar inside a value that is ignored, or the value of an extra key.
    bool ignored_value() const { return skip_ > 0 || (in_record() && field_ == Field::other); }

    bool integer(std::int64_t number) {
        if (ignored_value()) return true;
        if (!in_record() || field_ != Field::expiration_date) return false;
        current_.expiration_date = number;
        return true;
    }

    std::string* text_field() {
        switch (field_) {
            case Field::name:
                return &current_.name;
            case Field::value:
                return &current_.value;
            case Field::domain:
                return &current_.domain;
            case Field::path:
                return &current_.path;
            case Field::same_site:
                return &current_.same_site;
            default:
                return nullptr;
        }
    }

    std::vector<StoredCookie> cookies_;
    StoredCookie current_;
    unsigned seen_ = 0;
    int depth_ = 0;  // 0: outside the array, 1: in the array, 2: in a record
    int skip_ = 0;   // nesting depth inside an ignored value
    bool opened_ = false;
    Field field_ = Field::other;
};

bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

}  // namespace

std::optional<std::vector<StoredCookie>> parse_cookies(std::string_view text) {
    if (starts_with_bom(text)) return std::nullopt;  // the JSON reader would skip it
    CookieReader reader;
    try {
        if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
    return reader.take();
}

std::optional<std::vector<StoredCookie>> parse_cookie_file(std::string_view bytes,
                                                           shell::DataProtection& protection) {
    auto text = protection.unprotect(bytes);
    if (!text) return std::nullopt;
    return parse_cookies(*text);
}

}  // namespace fotoloom::cookies
