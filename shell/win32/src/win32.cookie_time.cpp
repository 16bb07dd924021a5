/*
 * Converts between seconds as a double and whole microseconds, with session cookies kept out of
 * the arithmetic.
 */
#include "win32.cookie_time.hpp"

#include <cmath>

namespace shell::win32 {

CookieExpiry expiry_from_seconds(double seconds, bool session) {
    if (session || !std::isfinite(seconds)) return SessionExpiry{};
    // 1.5 becomes 1500000; rounding absorbs the small error of the product, where truncation could
    // lose a microsecond.
    const auto micros = std::llround(seconds * 1e6);
    return CookieTime(std::chrono::microseconds(micros));
}

std::optional<double> seconds_from_expiry(const CookieExpiry& expiry) {
    const auto* at = std::get_if<CookieTime>(&expiry);
    if (!at) return std::nullopt;
    return static_cast<double>(at->time_since_epoch().count()) / 1e6;
}

}  // namespace shell::win32
