#pragma once
// The fingerprint that tells whether the kept cookie set changed since the
// last save: names, domains and values only, independent of order.

#include <string>
#include <vector>

#include "fotoloom/cookies/stored_cookie.hpp"

namespace fotoloom::cookies {

// "name\ndomain\nvalue" for every record, sorted bytewise, joined with NUL.
// The empty list has the empty fingerprint.
std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies);

}  // namespace fotoloom::cookies
