#pragma once
// When the cookies the web view holds are worth writing over the file.

#include <cstdint>
#include <vector>

#include "fotoloom/cookies/stored_cookie.hpp"

namespace fotoloom::cookies {

enum class ExpiryRule {
    // A cookie whose expiry the service keeps pushing out is written again
    // once the push adds up to a tenth of its lifetime: a 30-day cookie
    // extended on every request about every three days, a 30-second one
    // every 3 seconds. A restart then never meets an expiry that passed
    // while the service kept the cookie alive, and the disk stays quiet.
    tenth_of_lifetime,
    // Every second counts: the last save before the process ends.
    exact,
};

// Whether an expiry moved from `saved` to `current` (seconds since the
// epoch) by enough to be written, at `now`, under the tenth-of-lifetime rule.
bool expiry_moved_enough(std::int64_t saved, std::int64_t current, std::int64_t now);

// Whether `current` differs from `saved`, the list the cookie file holds:
// any field but the expiry, a cookie added or gone, or an expiry moved as
// `rule` says.
bool worth_saving(const std::vector<StoredCookie>& saved, const std::vector<StoredCookie>& current,
                  std::int64_t now, ExpiryRule rule);

}  // namespace fotoloom::cookies
