#pragma once
// The fingerprint that tells whether the kept cookie set changed since the
// file was written: every field but the expiry, independent of order. The
// expiry has a rule of its own (save_rule.hpp): a service that extends a
// session on every request would otherwise rewrite the file each time.

#include <string>
#include <vector>

#include "fotoloom/cookies/stored_cookie.hpp"

namespace fotoloom::cookies {

// One line per record ("name\ndomain\nvalue\n" and the other fields but the
// expiry), sorted bytewise, joined with NUL. The empty list has the empty
// fingerprint.
std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies);

}  // namespace fotoloom::cookies
