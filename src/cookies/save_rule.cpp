#include "fotoloom/cookies/save_rule.hpp"

#include <algorithm>
#include <unordered_map>

#include "fotoloom/cookies/fingerprint.hpp"

namespace fotoloom::cookies {

namespace {

// Inside the calendar the differences below cannot overflow.
std::int64_t clamped(std::int64_t seconds) {
    return std::clamp(seconds, earliest_expiry_seconds, latest_expiry_seconds);
}

}  // namespace

bool expiry_moved_enough(std::int64_t saved, std::int64_t current, std::int64_t now) {
    saved = clamped(saved);
    current = clamped(current);
    const std::int64_t lifetime = std::max<std::int64_t>(current - clamped(now), 1);
    const std::int64_t moved = current > saved ? current - saved : saved - current;
    return moved > 0 && moved * 10 >= lifetime;
}

bool worth_saving(const std::vector<StoredCookie>& saved, const std::vector<StoredCookie>& current,
                  std::int64_t now, ExpiryRule rule) {
    if (cookie_fingerprint(saved) != cookie_fingerprint(current)) return true;
    std::unordered_map<std::string, std::int64_t> saved_expiry;
    for (const auto& cookie : saved) saved_expiry.emplace(cookie_identity(cookie), cookie.expiration_date);
    for (const auto& cookie : current) {
        const auto found = saved_expiry.find(cookie_identity(cookie));
        if (found == saved_expiry.end()) return true;
        const std::int64_t was = found->second, is = cookie.expiration_date;
        if (rule == ExpiryRule::exact ? was != is : expiry_moved_enough(was, is, now)) return true;
    }
    return false;
}

}  // namespace fotoloom::cookies
