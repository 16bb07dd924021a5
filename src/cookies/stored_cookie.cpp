#include "fotoloom/cookies/stored_cookie.hpp"

#include <variant>

namespace fotoloom::cookies {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

bool has_leading_dot(const std::string& domain) { return !domain.empty() && domain.front() == '.'; }

std::string without_leading_dot(const std::string& domain) {
    if (has_leading_dot(domain)) return domain.substr(1);
    return domain;
}

// The domain as the web views take it: a leading dot makes a domain cookie,
// none a host-only one. A record that does not know its scope keeps the
// domain as stored.
std::string web_view_domain(const StoredCookie& stored) {
    // An empty optional does not equal false, so a record of unknown scope gets no dot. Writing
    // !stored.host_only would instead test whether the optional is empty.
    if (stored.host_only == false) return "." + stored.domain;
    return stored.domain;
}

std::int64_t session_expiry(std::chrono::system_clock::time_point now) {
    std::int64_t since_epoch = floor<seconds>(now).time_since_epoch().count();
    if (since_epoch < 0) since_epoch = 0;  // a clock set before the epoch
    return since_epoch + session_cookie_lifetime_seconds;
}

std::int64_t stored_expiry(const std::optional<shell::CookieExpiry>& expires,
                           std::chrono::system_clock::time_point now) {
    // Both a missing expiry and the variant's other alternative get the session lifetime; only a
    // real instant is kept, rounded down to the second.
    if (!expires) return session_expiry(now);
    if (const auto* instant = std::get_if<shell::CookieTime>(&*expires))
        return floor<seconds>(*instant).time_since_epoch().count();
    return session_expiry(now);
}

std::string stored_same_site(const std::optional<shell::SameSite>& same_site) {
    if (same_site == shell::SameSite::strict) return "strict";
    if (same_site == shell::SameSite::none) return "no_restriction";
    return "lax";
}

shell::SameSite web_view_same_site(const std::string& same_site) {
    if (same_site == "strict") return shell::SameSite::strict;
    // stored_same_site writes only "no_restriction", but "none" is read as well; any unknown text
    // becomes lax.
    if (same_site == "none" || same_site == "no_restriction") return shell::SameSite::none;
    return shell::SameSite::lax;
}

shell::CookieTime web_view_expiry(std::int64_t expiration_date, std::chrono::system_clock::time_point now) {
    // Both bounds are inclusive: 253402300799 is passed on, 253402300800 becomes now.
    if (expiration_date < earliest_expiry_seconds || expiration_date > latest_expiry_seconds)
        return floor<shell::CookieTime::duration>(now);
    return shell::CookieTime(seconds(expiration_date));
}

std::string identity(const std::string& name, std::string domain, const std::string& path) {
    for (char& c : domain)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name + '\n' + domain + '\n' + path;
}

}  // namespace

std::string cookie_identity(const StoredCookie& stored) {
    return identity(stored.name, web_view_domain(stored), stored.path);
}

std::string cookie_identity(const shell::Cookie& cookie) {
    return identity(cookie.name, cookie.domain.value_or(""), cookie.path.value_or("/"));
}

StoredCookie to_stored_cookie(const shell::Cookie& cookie, std::chrono::system_clock::time_point now) {
    StoredCookie stored;
    stored.name = cookie.name;
    stored.value = cookie.value;
    const std::string domain = cookie.domain.value_or("");
    stored.domain = without_leading_dot(domain);
    // Taken from the domain before its dot was removed: ".example.com" is stored as "example.com"
    // with false here, and web_view_domain restores the dot.
    stored.host_only = !has_leading_dot(domain);
    stored.path = cookie.path.value_or("/");
    stored.secure = cookie.secure.value_or(true);
    stored.http_only = cookie.http_only.value_or(false);
    stored.expiration_date = stored_expiry(cookie.expires, now);
    stored.same_site = stored_same_site(cookie.same_site);
    return stored;
}

shell::Cookie to_web_view_cookie(const StoredCookie& stored, std::chrono::system_clock::time_point now) {
    shell::Cookie cookie;
    cookie.name = stored.name;
    cookie.value = stored.value;
    cookie.domain = web_view_domain(stored);
    cookie.path = stored.path;
    cookie.secure = stored.secure;
    cookie.http_only = stored.http_only;
    cookie.same_site = web_view_same_site(stored.same_site);
    cookie.expires = web_view_expiry(stored.expiration_date, now);
    return cookie;
}

}  // namespace fotoloom::cookies
