#pragma once
// Cookie expiry as WebView2 writes it: seconds since 1970 (UTC) as a
// double, with session cookies flagged apart.

#include "shell/cookie.hpp"

namespace shell::win32 {

CookieExpiry expiry_from_seconds(double seconds, bool session);
// The seconds for WebView2; nullopt for a session cookie.
std::optional<double> seconds_from_expiry(const CookieExpiry& expiry);

}  // namespace shell::win32
