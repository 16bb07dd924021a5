#pragma once
// Save: the service's cookies go to the cookie file when they differ from
// what it holds. Any thread but the main thread.

#include <vector>

#include "fotoloom/cookies/cycle_state.hpp"
#include "fotoloom/cookies/save_rule.hpp"
#include "fotoloom/cookies/stored_cookie.hpp"
#include "shell/app.hpp"

namespace fotoloom::cookies {

// Lists the web view's cookies and, when the kept ones are worth saving
// (save_rule.hpp), replaces the cookie file with them. A file that could not
// be read at start is read again first, and while it still cannot be, it is
// left as it is and the error is "read: ...". Nothing happens while the
// web view's cookie store has started afresh and the file is not yet back
// in it (CycleState::store_unrestored).
shell::Result<void> persist_cookies(const shell::App& app, shell::Window& main_window,
                                    CycleState& state = process_cycle_state(),
                                    ExpiryRule rule = ExpiryRule::tenth_of_lifetime);

// The service's cookies of a listing, converted, in the order listed.
std::vector<StoredCookie> kept_cookies(const std::vector<shell::Cookie>& listed);

}  // namespace fotoloom::cookies
