#pragma once
// One persisted cookie, and the conversions between it and the cookie record
// that the shell exchanges with the web view.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/cookie.hpp"

namespace fotoloom::cookies {

// The fields in the order in which their keys appear in the cookie file.
struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;  // without a leading dot, letter case as received
    std::string path;
    bool secure = true;
    bool http_only = false;
    std::int64_t expiration_date = 0;  // whole seconds since 1970-01-01T00:00:00 UTC
    std::string same_site;             // "strict", "lax" or "no_restriction" as written
    // True for a cookie sent to its host alone, false for a domain cookie
    // (sent to every subdomain too). Unknown in a file written before the
    // difference was kept: such a record is set back with its domain as
    // stored, which the web views take as host-only.
    std::optional<bool> host_only = std::nullopt;

    bool operator==(const StoredCookie&) const = default;
};

// A cookie without an expiry (or a session cookie) is kept this long from the save.
inline constexpr std::int64_t session_cookie_lifetime_seconds = 15552000;  // 180 days

// The earliest and latest expiry handed back to the web view as it is: the
// first second of the year -9999 and the last second of the year 9999.
inline constexpr std::int64_t earliest_expiry_seconds = -377705116800;
inline constexpr std::int64_t latest_expiry_seconds = 253402300799;

// The web view's cookie as it is stored. The cookie is expected to have a
// domain (the domain filter drops the others); a missing one is stored empty.
// A leading dot marks a domain cookie (see shell::Cookie::domain).
StoredCookie to_stored_cookie(const shell::Cookie& cookie,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The stored cookie as it is set back into the web view: every attribute
// explicit, the expiry always an instant (now when the stored one is outside
// the calendar range above), a domain cookie's domain with its leading dot.
shell::Cookie to_web_view_cookie(
    const StoredCookie& stored, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What the web views know a cookie by: its name, its domain with its scope
// (a leading dot for a domain cookie; letter case aside) and its path. Two
// cookies of one identity are two versions of the same cookie.
std::string cookie_identity(const StoredCookie& stored);
std::string cookie_identity(const shell::Cookie& cookie);

}  // namespace fotoloom::cookies
