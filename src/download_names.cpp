// Download file names: choosing one, keeping it inside the folder, and
// finding the first free variant.

#include "fotoloom/download_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

#include "shell/utf8.hpp"

namespace fotoloom {

namespace fs = std::filesystem;

// A path that ends in a separator gives an empty string, not nullopt, so a caller has to test for
// both.
std::optional<std::string> file_name_text(const fs::path& path) {
    try {
        auto name = path.filename().u8string();
        return std::string(name.begin(), name.end());
    } catch (const std::exception&) {
        return std::nullopt;  // a name the platform cannot give as UTF-8
    }
}

// Going through char8_t makes the path constructor read the bytes as UTF-8 instead of the
// platform's narrow encoding.
fs::path name_to_path(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

namespace {

bool is_scheme(std::string_view s) {
    // The cast matters because isalpha is undefined for a negative char, which a non-ASCII byte
    // can be.
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Compares only the part before the first dot, without trailing spaces and in upper case: "con
// .tar.gz" becomes "CON" and is reserved, as is "com1.txt", while "COM0" and "COM10" are not.
bool reserved_device_name(std::string_view name) {
    std::string base(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return std::toupper(c); });
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
           base[3] <= '9';
}

// Also true for an empty name, but safe_file_name has dealt with that case before it asks.
bool only_dots_and_spaces(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return c == '.' || c == ' '; });
}

// The bytes of the character at text[i]: a well-formed UTF-8 sequence, or one
// malformed byte.
std::size_t character_bytes(std::string_view text, std::size_t i) {
    // A length of zero marks a malformed byte; counting it as one keeps the loops over a name
    // moving forward.
    const std::size_t length = shell::utf8_sequence_length(text, i);
    return length == 0 ? 1 : length;
}

// Measures a character in bytes, or in UTF-16 units under the Windows rules: a two-byte "é" counts
// 2 or 1, a four-byte emoji 4 or 2.
std::size_t character_length(std::size_t bytes, NameRules rules) {
    if (!rules.windows) return bytes;
    return bytes == 4 ? 2 : 1;  // beyond U+FFFF: a surrogate pair
}

// The longest leading part of `text` no longer than `limit`, whole characters only.
std::string_view leading_part(std::string_view text, std::size_t limit, NameRules rules) {
    std::size_t end = 0, length = 0;
    while (end < text.size()) {
        const std::size_t bytes = character_bytes(text, end);
        length += character_length(bytes, rules);
        // Leaves before end moves on, so a character that would cross the limit is dropped whole
        // and never split.
        if (length > limit) break;
        end += bytes;
    }
    return text.substr(0, end);
}

// Keeps the last two decimal digits, so 7 gives "07".
std::string two_digits(unsigned v) { return {char('0' + v / 10 % 10), char('0' + v % 10)}; }

// "20261214-063015": the time stamp of the names beyond the numbered ones.
std::string stamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    // system_clock counts from the UTC epoch, so the stamp shows UTC and not local time.
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{floor<seconds>(now - day)};
    return std::to_string(static_cast<int>(ymd.year())) + two_digits(static_cast<unsigned>(ymd.month())) +
           two_digits(static_cast<unsigned>(ymd.day())) + "-" + two_digits(hms.hours().count()) +
           two_digits(hms.minutes().count()) + two_digits(static_cast<unsigned>(hms.seconds().count()));
}

}  // namespace

// Returns the last path segment as written, with percent escapes left undecoded: the path
// "/a/b.png?x=1" gives "b.png", while "/a/" gives nullopt.
std::optional<std::string> address_file_name(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    // The query and fragment go first, since a slash inside them would be taken for the last one
    // in the path: "/a?next=/home" would give "home".
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        // The search starts after the two slashes, at the host; without a further slash there is
        // no path, and the host must not pass for a file name.
        const auto path_start = rest.find('/', 2);
        if (path_start == std::string_view::npos) return std::nullopt;
        rest = rest.substr(path_start);
    }
    // An address whose path does not start with "/" ("data:", "blob:",
    // "mailto:") has no hierarchical path.
    if (!rest.starts_with('/')) return std::nullopt;
    std::string_view segment = rest.substr(rest.rfind('/') + 1);
    if (segment.empty()) return std::nullopt;
    return std::string(segment);
}

std::string safe_file_name(std::string name, NameRules rules) {
    for (char& c : name) {
        // Each replacement swaps one ASCII byte for another, so the length set by
        // shorten_file_name still holds and multi-byte UTF-8 characters stay intact.
        if (c == '/' || c == '\\' || c == '\0' || (rules.windows && c == ':')) c = '_';
    }
    // Joined to a folder, these names would mean the folder itself or its parent, so they are
    // refused under both sets of rules.
    if (name.empty() || name == "." || name == "..") return std::string(fallback_download_name);
    if (rules.windows && (only_dots_and_spaces(name) || reserved_device_name(name)))
        return std::string(fallback_download_name);
    return name;
}

std::size_t file_name_length(std::string_view name, NameRules rules) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t bytes = character_bytes(name, i);
        length += character_length(bytes, rules);
        i += bytes;
    }
    return length;
}

std::size_t download_name_room(const fs::path& folder, NameRules rules) {
    const std::u8string text = folder.u8string();
    const std::size_t folder_length =
        file_name_length(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), rules);
    const std::size_t whole = rules.windows ? max_windows_path_length : max_posix_path_length;
    // The folder, one separator, then the name.
    const std::size_t left = whole > folder_length + 1 ? whole - folder_length - 1 : 0;
    const std::size_t name = std::min(max_file_name_length, left);
    return name > name_variant_room + 1 ? name - name_variant_room : 1;
}

std::string shorten_file_name(std::string name, NameRules rules, std::size_t limit) {
    if (file_name_length(name, rules) <= limit) return name;
    std::string_view stem = name, extension;
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        const std::string_view dotted = std::string_view(name).substr(dot);
        const std::size_t length = file_name_length(dotted, rules);
        if (length <= max_kept_extension_length || length <= limit / 2) {
            stem = std::string_view(name).substr(0, dot);
            extension = dotted;
        }
    }
    const std::size_t extension_length = file_name_length(extension, rules);
    if (!extension.empty() && extension_length + min_readable_stem_length > limit)
        return std::string(fallback_download_name) + std::string(extension);
    std::string out(leading_part(stem, limit - file_name_length(extension, rules), rules));
    // Windows drops trailing spaces and dots from a name.
    if (rules.windows && extension.empty())
        while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    out += extension;
    return out;
}

std::string choose_file_name(const fs::path& proposed, std::string_view url, NameRules rules,
                             std::size_t limit) {
    // Shortened first, so that what a cut leaves (a bare device name, an
    // empty name) is made safe as well.
    if (auto name = file_name_text(proposed); name && !name->empty())
        return safe_file_name(shorten_file_name(*name, rules, limit), rules);
    if (auto segment = address_file_name(url))
        return safe_file_name(shorten_file_name(*segment, rules, limit), rules);
    return std::string(fallback_download_name);
}

// Splits at the last dot, which goes into neither part: "a.tar.gz" gives "a.tar" and "gz", later
// numbered as "a.tar (1).gz". A name ending in a dot has an empty but present extension, so the
// dot survives numbering.
NameParts split_file_name(const std::string& name) {
    NameParts parts;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        parts.stem = name;
    } else {
        parts.stem = name.substr(0, dot);
        parts.extension = name.substr(dot + 1);
    }
    // The two parts are judged separately, so a valid extension is kept even when the stem is
    // replaced by the fallback.
    if (!shell::valid_utf8(parts.stem)) parts.stem = fallback_download_name;
    if (parts.extension && !shell::valid_utf8(*parts.extension)) parts.extension.reset();
    return parts;
}

bool is_short_stand_in(const std::string& chosen, const std::string& original) {
    return chosen != original && split_file_name(chosen).stem == fallback_download_name &&
           split_file_name(original).stem != fallback_download_name;
}

std::string numbered_file_name(const NameParts& parts, std::string_view number) {
    std::string out = parts.stem + " (" + std::string(number) + ")";
    if (parts.extension) out += "." + *parts.extension;
    return out;
}

// The result is only as exclusive as the taken test: nothing is created here, so the caller has to
// keep others from choosing the same path.
fs::path unique_destination(const fs::path& folder, const std::string& name, const TakenTest& taken,
                            std::chrono::system_clock::time_point now) {
    const fs::path plain = folder / name_to_path(name);
    if (!taken(plain)) return plain;
    const NameParts parts = split_file_name(name);
    for (unsigned n = 1; n <= max_numbered_name; ++n) {
        fs::path candidate = folder / name_to_path(numbered_file_name(parts, std::to_string(n)));
        if (!taken(candidate)) return candidate;
    }
    // Every numbered name is taken: a time stamp, then the stamp with a
    // counter, until a free name turns up. Never an existing file.
    const std::string base = stamp(now);
    for (unsigned k = 1;; ++k) {
        // The first try is the bare stamp and the second ends in "-2"; no label ends in "-1".
        const std::string label = k == 1 ? base : base + "-" + std::to_string(k);
        fs::path candidate = folder / name_to_path(numbered_file_name(parts, label));
        if (!taken(candidate)) return candidate;
    }
}

}  // namespace fotoloom
