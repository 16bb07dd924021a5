#pragma once
// The cookie record that the shell's cookie operations exchange with a web view.

#include <chrono>
#include <optional>
#include <string>
#include <variant>

namespace shell {

enum class SameSite { strict, lax, none };

struct SessionExpiry {
    bool operator==(const SessionExpiry&) const = default;
};
using CookieTime = std::chrono::sys_time<std::chrono::microseconds>;
// Either "ends with the browsing session" or an instant (UTC).
using CookieExpiry = std::variant<SessionExpiry, CookieTime>;

struct Cookie {
    std::string name;
    std::string value;
    // As the web views hold it, listed and set alike: with a leading dot a
    // domain cookie (".example.com" is sent to example.com and to every
    // subdomain), without one a host-only cookie ("example.com" is sent to
    // that host alone).
    std::optional<std::string> domain;
    std::optional<std::string> path;
    std::optional<CookieExpiry> expires;
    std::optional<bool> secure;
    std::optional<bool> http_only;
    std::optional<SameSite> same_site;

    bool operator==(const Cookie&) const = default;
};

}  // namespace shell
