/*
 * Turns semver text into a Version, writes it back as text and puts two versions in order.
 * parse_version cuts off the build metadata, then the pre-release part, and reads what is left as
 * three numbers; the first error met ends the parse and is returned. The helpers work on views
 * into the caller's text, while the finished Version holds its own copies. compare_versions goes
 * from major down to build and returns -1, 0 or 1 at the first difference.
 */
#include "tray_base/updater/version.hpp"

#include <algorithm>
#include <charconv>

namespace tray_base::updater {

namespace {

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty string passes this test, so parse_identifiers checks for emptiness first.
bool identifier_chars(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

shell::Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
    if (s.empty()) return shell::error(std::string("empty ") + what + " number");
    if (!all_digits(s)) return shell::error(std::string("invalid character in ") + what + " number");
    if (s.size() > 1 && s[0] == '0') return shell::error(std::string("leading zero in ") + what + " number");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars reports a number above 18446744073709551615 as out of range instead of wrapping
    // around.
    if (ec != std::errc() || end != s.data() + s.size())
        return shell::error(std::string(what) + " number is too large");
    return value;
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and an empty string gives one empty part.
// That is why "1.0.0-" fails with an empty identifier and does not pass as a plain release.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto pos = s.find(sep);
        parts.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) return parts;
        s.remove_prefix(pos + 1);
    }
}

shell::Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
    const char* what = pre_release ? "pre-release" : "build metadata";
    std::vector<std::string> ids;
    for (auto id : split(s, '.')) {
        if (id.empty()) return shell::error(std::string("empty identifier in ") + what);
        if (!identifier_chars(id)) return shell::error(std::string("invalid character in ") + what);
        // Only purely numeric identifiers are refused: "01" fails, while "0" and "0a" pass. Build
        // metadata may keep its zeros.
        if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0')
            return shell::error("leading zero in pre-release identifier");
        ids.emplace_back(id);
    }
    return ids;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers compare numerically (by length first, leading zeros
// aside) and sort below alphanumeric ones; others compare in ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Build metadata can get here with leading zeros. "007" against "10" becomes "7" against
        // "10", and the shorter is smaller; digits of equal length then compare correctly as text,
        // so no size can overflow.
        auto strip = [](std::string_view s) {
            while (s.size() > 1 && s[0] == '0') s.remove_prefix(1);
            return s;
        };
        a = strip(a);
        b = strip(b);
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    } else if (na != nb) {
        return na ? -1 : 1;
    }
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (int c = compare_identifier(a[i], b[i])) return c;
    }
    return compare_numbers(a.size(), b.size());
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (auto& id : ids) out += (out.empty() ? "" : ".") + id;
    return out;
}

}  // namespace

std::string Version::to_string() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) out += "-" + join(pre);
    if (!build.empty()) out += "+" + join(build);
    return out;
}

shell::Result<Version> parse_version(std::string_view text) {
    if (text.empty()) return shell::error("empty string, expected a semver version");
    Version v;
    std::string_view core = text;
    // The plus has to be found before the dash, because build metadata may contain dashes: in
    // "1.0.0+a-b" a search for the dash first would take "b" for a pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        auto build = parse_identifiers(core.substr(plus + 1), false);
        if (!build) return build.err();
        v.build = std::move(*build);
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        auto pre = parse_identifiers(core.substr(dash + 1), true);
        if (!pre) return pre.err();
        v.pre = std::move(*pre);
        core = core.substr(0, dash);
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3)
        return shell::error("expected MAJOR.MINOR.PATCH, found `" + std::string(core) + "`");
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = parse_number(numbers[i], names[i]);
        if (!n) return n.err();
        *fields[i] = *n;
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    if (int c = compare_numbers(a.major, b.major)) return c;
    if (int c = compare_numbers(a.minor, b.minor)) return c;
    if (int c = compare_numbers(a.patch, b.patch)) return c;
    // A release sorts above its pre-releases, 1.0.0 above 1.0.0-rc.1. The list comparison below
    // would say the opposite, since a list that runs out first is the lesser.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifier_lists(a.pre, b.pre)) return c;
    // Build metadata breaks the last tie: 1.0.0+2 is above 1.0.0+1, and both are above 1.0.0.
    return compare_identifier_lists(a.build, b.build);
}

}  // namespace tray_base::updater
