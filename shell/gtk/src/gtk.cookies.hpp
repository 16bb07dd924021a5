#pragma once
// Cookies of a web view's profile, mapped to and from the shell's record.

#include <webkit2/webkit2.h>

#include <functional>
#include <vector>

#include "shell/cookie.hpp"
#include "shell/result.hpp"

namespace shell::gtk {

// libsoup's view of a cookie as the shell's record: the domain as stored
// (a leading dot marks a domain cookie), no expiry as a session cookie.
Cookie cookie_from_soup(SoupCookie* cookie);

// A new libsoup cookie, or an error when the record cannot name a domain.
Result<SoupCookie*> soup_from_cookie(const Cookie& cookie);

// Lists every cookie of the store; `done` runs on the main thread.
void list_cookies(WebKitCookieManager* manager, std::function<void(Result<std::vector<Cookie>>)> done);

// Hands one cookie to the store; the outcome is only logged.
void add_cookie(WebKitCookieManager* manager, const Cookie& cookie);

}  // namespace shell::gtk
