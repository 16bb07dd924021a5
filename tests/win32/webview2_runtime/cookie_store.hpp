#pragma once
// The profile's cookies, in memory: what pages set (Set-Cookie) and what the
// cookie manager adds, the cookies a request carries, and the listing the
// cookie manager gives. profile.hpp keeps its persistent cookies on disk.
//
// Rules, from the WebView2 cookie reference (ICoreWebView2Cookie,
// ICoreWebView2CookieManager) and RFC 6265 where it is silent:
// - a cookie is known by name, domain and path; ".a.com", "a.com" and
//   "www.a.com" are different domains. A leading dot makes a domain cookie
//   (sent to the domain and its subdomains); without it the cookie is
//   host-only (sent to that host alone);
// - Expires is seconds since 1970; -1 is a session cookie; an expiry in the
//   past removes the cookie of the same name, domain and path;
// - SameSite None without Secure is rejected;
// - Secure cookies go only to https addresses.

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

enum class SameSite { none = 0, lax = 1, strict = 2 };

struct StoredCookie {
    std::string name, value, domain, path = "/";
    double expires = -1;  // seconds since 1970; -1: a session cookie
    bool secure = false, http_only = false;
    SameSite same_site = SameSite::lax;

    bool session() const { return expires == -1; }
};

// The parts of an http(s) address a cookie cares about.
struct Address {
    bool https = false;
    std::string host, path = "/";
};
bool parse_address(const std::string& url, Address& out);

double now_seconds();

class CookieStore {
public:
    // Adds, replaces or (expired) removes; an empty text, or the reason the
    // cookie was refused.
    std::string set(const StoredCookie& cookie);
    // A Set-Cookie header a response of `url` carries; "" or the reason.
    std::string set_from_header(const std::string& url, const std::string& header);
    // Every live cookie when `url` is empty, else those a request to it sends.
    std::vector<StoredCookie> list(const std::string& url);
    // The Cookie header of a request to `url` ("a=1; b=2").
    std::string header(const std::string& url);
    // Removes the cookies of that name; an empty domain or path matches any.
    void remove(const std::string& name, const std::string& domain, const std::string& path);
    void clear();
    // Counts every change of what the store holds, for the profile's writer.
    std::uint64_t changes() const { return changes_; }

private:
    void drop_expired();
    std::vector<StoredCookie> cookies_;
    std::uint64_t changes_ = 0;
};

// One line for the log: "name=value domain=.. path=.. expires=session|<s>
// secure=0|1 httponly=0|1 samesite=none|lax|strict".
std::string describe(const StoredCookie& cookie);

}  // namespace standin
