#include "fotoloom/cookies/cookie_filter.hpp"

#include <string>

#include "fotoloom/build_settings.hpp"

namespace fotoloom::cookies {

namespace {

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

// A substring test, not a suffix test, on purpose: it is the rule the
// client has always saved by, and a stricter one would drop cookies that
// earlier versions kept, signing users out after an update. The cost is
// that a lookalike domain ("notfotoloom.com.example") is kept too, in the
// user's own protected file; the web view only shows the service's pages,
// so such a cookie seldom exists.
bool domain_matches(std::string_view domain, std::span<const std::string_view> entries) {
    if (domain.starts_with('.')) domain.remove_prefix(1);
    const std::string lower = ascii_lower(domain);
    for (std::string_view entry : entries)
        if (lower.find(entry) != std::string::npos) return true;
    return false;
}

bool keep_cookie(const shell::Cookie& cookie) {
    return cookie.domain && domain_matches(*cookie.domain, fotoloom::build::cookie_domains);
}

}  // namespace fotoloom::cookies
