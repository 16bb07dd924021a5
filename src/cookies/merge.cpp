#include "fotoloom/cookies/merge.hpp"

#include <unordered_map>
#include <variant>

namespace fotoloom::cookies {

namespace {

using std::chrono::floor;
using std::chrono::seconds;

// The held cookie's expiry in whole seconds; nothing for a session cookie.
std::optional<std::int64_t> persistent_expiry(const shell::Cookie& cookie) {
    if (!cookie.expires) return std::nullopt;
    const auto* instant = std::get_if<shell::CookieTime>(&*cookie.expires);
    if (!instant) return std::nullopt;
    return floor<seconds>(*instant).time_since_epoch().count();
}

bool usable(const StoredCookie& record) { return !record.name.empty() && !record.domain.empty(); }

}  // namespace

std::vector<StoredCookie> records_to_restore(const std::vector<StoredCookie>& file,
                                             const std::vector<shell::Cookie>& held) {
    std::unordered_map<std::string, const shell::Cookie*> by_identity;
    for (const auto& cookie : held) by_identity.emplace(cookie_identity(cookie), &cookie);
    std::vector<StoredCookie> restore;
    for (const auto& record : file) {
        if (!usable(record)) continue;
        const auto found = by_identity.find(cookie_identity(record));
        if (found != by_identity.end()) {
            const auto expiry = persistent_expiry(*found->second);
            if (!expiry || *expiry >= record.expiration_date) continue;
        }
        restore.push_back(record);
    }
    return restore;
}

}  // namespace fotoloom::cookies
