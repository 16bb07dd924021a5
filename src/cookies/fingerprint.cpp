#include "fotoloom/cookies/fingerprint.hpp"

#include <algorithm>

namespace fotoloom::cookies {

namespace {

std::string scope_of(const StoredCookie& cookie) {
    if (!cookie.host_only) return "?";
    return *cookie.host_only ? "host" : "domain";
}

// Name, domain and value lead, so that the entries sort by them.
std::string entry_of(const StoredCookie& cookie) {
    return cookie.name + '\n' + cookie.domain + '\n' + cookie.value + '\n' + cookie.path + '\n' +
           (cookie.secure ? "secure" : "-") + '\n' + (cookie.http_only ? "httponly" : "-") + '\n' +
           cookie.same_site + '\n' + scope_of(cookie);
}

}  // namespace

std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies) {
    std::vector<std::string> entries;
    entries.reserve(cookies.size());
    for (const auto& cookie : cookies) entries.push_back(entry_of(cookie));
    std::sort(entries.begin(), entries.end());  // std::string compares bytes as unsigned char
    std::string fingerprint;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) fingerprint += '\0';
        fingerprint += entries[i];
    }
    return fingerprint;
}

}  // namespace fotoloom::cookies
