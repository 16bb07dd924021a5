#pragma once
// A WebView2 cookie (ICoreWebView2Cookie) as plain values, and its mapping
// to and from the shell's record. No COM here: win32.cookies.cpp
// reads and writes the properties, these decide what they hold.
//
// The domain goes through unchanged both ways. WebView2 lists a domain
// cookie with a leading dot and a host-only cookie without one, and
// CreateCookie takes a domain the same way: ".example.com" makes a cookie
// for example.com and its subdomains, "example.com" one for that host only.

#include <optional>
#include <string>

#include "shell/cookie.hpp"
#include "shell/result.hpp"

namespace shell::win32 {

struct WebView2CookieFields {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    std::optional<double> expires;  // seconds since 1970 (UTC); nullopt for a session cookie
    std::optional<bool> secure;
    std::optional<bool> http_only;
    std::optional<SameSite> same_site;

    bool operator==(const WebView2CookieFields&) const = default;
};

// A listed cookie as the shell's record.
Cookie cookie_from_fields(const WebView2CookieFields& fields);

// What CreateCookie and the property setters are given for `cookie`: the
// path "/" when it has none, only the attributes it sets. An error when it
// has no domain (AddOrUpdateCookie refuses a cookie without one).
Result<WebView2CookieFields> fields_from_cookie(const Cookie& cookie);

}  // namespace shell::win32
