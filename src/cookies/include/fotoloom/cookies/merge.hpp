#pragma once
// Which records of the cookie file go back into the web view at start.
//
// The web views keep their own cookies in their profile, and after a crash
// or a kill those are at least as new as the file, which was written up to
// a save's delay earlier: a token the service rotated since then must not be
// replaced by the older one from the file. So the file only adds what the
// web view lacks: session cookies, which the web views drop at exit, and
// everything after the profile itself was lost.

#include <vector>

#include "fotoloom/cookies/stored_cookie.hpp"
#include "shell/cookie.hpp"

namespace fotoloom::cookies {

// The usable records of `file` (a name and a domain) that `held`, the web
// view's cookies, lacks: none of the same name, domain with its scope, and
// path. One exception: a persistent record the web view holds with an
// earlier expiry comes from the file too. The service set the file's copy
// later; the profile lost its last writes (a power loss before the web
// view's own store reached the disk).
std::vector<StoredCookie> records_to_restore(const std::vector<StoredCookie>& file,
                                             const std::vector<shell::Cookie>& held);

}  // namespace fotoloom::cookies
