#pragma once
// Which of the web view's cookies belong to the service and are kept.

#include <span>
#include <string_view>

#include "shell/cookie.hpp"

namespace fotoloom::cookies {

// True when the domain, without one leading dot and with A-Z lowered,
// contains one of `entries` anywhere (a substring test, not a suffix test).
bool domain_matches(std::string_view domain, std::span<const std::string_view> entries);

// The domain filter with the build's cookie domain list; a cookie without a
// domain is dropped.
bool keep_cookie(const shell::Cookie& cookie);

}  // namespace fotoloom::cookies
