/*
 * Keeps a profile's cookies in one vector and decides which are accepted, replaced, expired and
 * sent. A Set-Cookie header is parsed into a StoredCookie and ends in set, the same entry the
 * cookie manager uses, so both meet the same final rules. Reading goes through list, which first
 * drops what has expired and then filters by host, path and scheme; header joins its result into
 * request text. The methods that alter the vector also raise changes_, by which a writer can tell
 * that there is something new to save.
 */
#include "cookie_store.hpp"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace standin {

namespace {

// Changes ASCII letters only and does not depend on the locale; other bytes, such as those of
// UTF-8 text, pass through as they are.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Value, expiry and flags are left out, so a cookie that differs only in those replaces the stored
// one.
bool same_key(const StoredCookie& a, const StoredCookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

// RFC 6265 5.1.3, with the leading dot marking a domain cookie.
bool domain_matches(const StoredCookie& cookie, const std::string& host) {
    if (cookie.domain.starts_with('.')) {
        const std::string bare = lower(cookie.domain.substr(1));
        return host == bare || host.ends_with("." + bare);
    }
    return host == lower(cookie.domain);
}

// RFC 6265 5.1.4.
bool path_matches(const std::string& cookie_path, const std::string& path) {
    if (cookie_path == path) return true;
    if (!path.starts_with(cookie_path)) return false;
    // The path is longer than the cookie's path here, so the index is in range. "/docs" matches
    // "/docs/x" but not "/docsx", while "/docs/" needs no further test.
    return cookie_path.ends_with('/') || path[cookie_path.size()] == '/';
}

// RFC 6265 5.1.4: the request path up to its last slash.
std::string default_path(const std::string& path) {
    const auto slash = path.rfind('/');
    // "/a/b" gives "/a", and "/a" gives "/", since its only slash is the first character.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// An IMF-fixdate, "Wed, 21 Oct 2026 07:28:00 GMT"; NaN when unreadable.
double http_date(const std::string& text) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char weekday[8] = {}, month[8] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // The widths keep the words inside their buffers. All seven fields must be read; the zone at
    // the end is not looked at, and the time is taken as UTC.
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d", weekday, &day, month, &year, &hour, &minute,
                    &second) != 7)
        return NAN;
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_year = year - 1900;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // -1 marks a month not found, as 0 is January.
    tm.tm_mon = -1;
    for (int m = 0; m < 12; ++m)
        if (std::string(month) == months[m]) tm.tm_mon = m;
    if (tm.tm_mon < 0) return NAN;
    return double(_mkgmtime(&tm));
}

}  // namespace

// After the scheme, "A.com:8080/a/b?q=1" gives host "a.com" and path "/a/b". On false, out may
// already be partly filled, so callers must not use it.
bool parse_address(const std::string& url, Address& out) {
    std::string rest;
    if (url.starts_with("https://")) {
        out.https = true;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        out.https = false;
        rest = url.substr(7);
    } else {
        return false;
    }
    const auto end = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    if (auto colon = authority.rfind(':'); colon != std::string::npos) authority = authority.substr(0, colon);
    out.host = lower(authority);
    out.path = "/";
    // When the host is followed directly by a query or fragment, or by nothing, the path stays
    // "/".
    if (end != std::string::npos && rest[end] == '/') {
        const auto stop = rest.find_first_of("?#", end);
        out.path = rest.substr(end, stop == std::string::npos ? std::string::npos : stop - end);
    }
    return !out.host.empty();
}

double now_seconds() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const auto ticks = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    // FILETIME counts steps of 100 nanoseconds from 1601, so 1e7 make a second; the constant is
    // the number of seconds from 1601 to 1970.
    return double(ticks) / 1e7 - 11644473600.0;
}

void CookieStore::drop_expired() {
    const double now = now_seconds();
    // The session test is needed because its marker, -1, is below any current time. The count
    // moves only when something was erased, so listing an unchanged store does not look like a
    // change.
    if (std::erase_if(cookies_, [&](const StoredCookie& c) { return !c.session() && c.expires <= now; }))
        ++changes_;
}

void CookieStore::clear() {
    cookies_.clear();
    ++changes_;
}

std::string CookieStore::set(const StoredCookie& cookie) {
    if (cookie.domain.empty()) return "no domain";
    if (cookie.same_site == SameSite::none && !cookie.secure) return "SameSite None without Secure";
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](auto& c) { return same_key(c, cookie); });
    // Reached only by accepted cookies; a refused one leaves both the vector and the count alone.
    ++changes_;
    if (!cookie.session() && cookie.expires <= now_seconds()) {
        if (same != cookies_.end()) cookies_.erase(same);
        return {};
    }
    if (same != cookies_.end()) {
        *same = cookie;
    } else {
        cookies_.push_back(cookie);
    }
    return {};
}

std::string CookieStore::set_from_header(const std::string& url, const std::string& header) {
    Address address;
    if (!parse_address(url, address)) return "not an http(s) address: " + url;
    StoredCookie c;
    c.domain = address.host;
    c.path = default_path(address.path);
    std::size_t start = 0;
    bool first = true;
    double max_age = NAN, expires = NAN;
    // The comparison includes the size, so an empty header still gets one pass and is refused for
    // lack of a name. A trailing semicolon yields an empty part that matches no attribute.
    while (start <= header.size()) {
        auto end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        const std::string part = trim(header.substr(start, end - start));
        start = end + 1;
        const auto eq = part.find('=');
        const std::string key = trim(part.substr(0, eq));
        // Only the first equals sign splits, so "t=a=b" gives the name "t" and the value "a=b".
        const std::string value = eq == std::string::npos ? std::string() : trim(part.substr(eq + 1));
        if (first) {
            if (eq == std::string::npos || key.empty()) return "no name=value";
            c.name = key;
            c.value = value;
            first = false;
            continue;
        }
        const std::string k = lower(key);
        if (k == "domain" && !value.empty()) {
            const std::string bare = lower(value.starts_with('.') ? value.substr(1) : value);
            if (address.host != bare && !address.host.ends_with("." + bare))
                return "domain " + value + " does not match " + address.host;
            c.domain = "." + bare;
        } else if (k == "path" && value.starts_with('/')) {
            c.path = value;
        } else if (k == "max-age") {
            max_age = std::atof(value.c_str());
        } else if (k == "expires") {
            expires = http_date(value);
        } else if (k == "secure") {
            c.secure = true;
        } else if (k == "httponly") {
            c.http_only = true;
        } else if (k == "samesite") {
            const std::string v = lower(value);
            c.same_site = v == "none" ? SameSite::none : v == "strict" ? SameSite::strict : SameSite::lax;
        }
    }
    // Tested after the loop because the attributes may come in any order.
    if (c.secure && !address.https) return "Secure cookie from an insecure address";
    // Max-Age wins over Expires (RFC 6265 5.3 step 3); the expiry keeps the
    // fraction of a second, as the browser's clock does.
    if (!std::isnan(max_age)) {
        // A time of 1 is long past, so set removes the matching cookie.
        c.expires = max_age <= 0 ? 1 : now_seconds() + max_age;
    } else if (!std::isnan(expires)) {
        // The lower bound keeps a date before 1970 from landing on -1, which would turn an expired
        // cookie into a session cookie. An unreadable date is NaN and leaves the session default.
        c.expires = std::max(expires, 1.0);
    }
    return set(c);
}

std::vector<StoredCookie> CookieStore::list(const std::string& url) {
    drop_expired();
    if (url.empty()) return cookies_;
    Address address;
    if (!parse_address(url, address)) return {};
    std::vector<StoredCookie> out;
    // The order is that of first insertion, as set replaces a cookie in its place.
    for (auto& c : cookies_)
        if (domain_matches(c, address.host) && path_matches(c.path, address.path) &&
            (!c.secure || address.https))
            out.push_back(c);
    return out;
}

std::string CookieStore::header(const std::string& url) {
    std::string out;
    for (auto& c : list(url)) {
        if (!out.empty()) out += "; ";
        out += c.name + "=" + c.value;
    }
    return out;
}

// An empty domain or path matches any (DeleteCookiesWithDomainAndPath).
void CookieStore::remove(const std::string& name, const std::string& domain, const std::string& path) {
    std::erase_if(cookies_, [&](auto& c) {
        // A domain that is given must be equal as text: "a.com" does not remove a cookie of
        // ".a.com".
        return c.name == name && (domain.empty() || c.domain == domain) && (path.empty() || c.path == path);
    });
    ++changes_;
}

std::string describe(const StoredCookie& c) {
    // Indexed by the numeric value of SameSite, so the order must follow that enum.
    static const char* kinds[] = {"none", "lax", "strict"};
    char expires[32];
    std::snprintf(expires, sizeof expires, "%.0f", c.expires);
    return c.name + "=" + c.value + " domain=" + c.domain + " path=" + c.path +
           " expires=" + (c.session() ? std::string("session") : std::string(expires)) +
           " secure=" + (c.secure ? "1" : "0") + " httponly=" + (c.http_only ? "1" : "0") +
           " samesite=" + kinds[int(c.same_site)];
}

}  // namespace standin
