/*
 * Reduces a cookie list to one comparable string: joining each record, then sorting, gives equal
 * results for the same records in any order.
 */
#include "fotoloom/cookies/fingerprint.hpp"

#include <algorithm>

namespace fotoloom::cookies {

std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies) {
    std::vector<std::string> entries;
    entries.reserve(cookies.size());
    for (const auto& cookie : cookies)
        entries.push_back(cookie.name + '\n' + cookie.domain + '\n' + cookie.value);
    std::sort(entries.begin(), entries.end());  // std::string compares bytes as unsigned char
    std::string fingerprint;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // A single cookie yields its entry alone, with no NUL.
        if (i > 0) fingerprint += '\0';
        fingerprint += entries[i];
    }
    return fingerprint;
}

}  // namespace fotoloom::cookies
