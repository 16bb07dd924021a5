// Save: the service's cookies go to the cookie file when their set changed.
#include "fotoloom/cookies/persist.hpp"

#include <system_error>

#include "fotoloom/cookies/cookie_filter.hpp"
#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/cookies/fingerprint.hpp"

namespace fotoloom::cookies {

namespace {

// Replaces the last saved fingerprint; false when it already was this one.
// Replacing before writing means a failed write is not retried until the
// set changes again.
bool claim_fingerprint(CycleState& state, std::string fingerprint) {
    std::lock_guard lock(state.fingerprint_lock);
    if (state.last_saved_fingerprint == fingerprint) return false;
    state.last_saved_fingerprint = std::move(fingerprint);
    return true;
}

shell::Result<void> write_cookies(const shell::App& app, const std::vector<StoredCookie>& cookies,
                                  CycleState& state) {
    auto path = cookie_file_path(app);
    if (!path) return path.err();
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return shell::error("mkdir: " + ec.message());
    auto bytes = serialise_cookie_file(cookies, app.data_protection());
    if (!bytes) return bytes.err();
    return write_cookie_file(*path, *bytes, state.save_lock);
}

}  // namespace

std::vector<StoredCookie> kept_cookies(const std::vector<shell::Cookie>& listed) {
    const auto now = std::chrono::system_clock::now();
    std::vector<StoredCookie> kept;
    for (const auto& cookie : listed)
        if (keep_cookie(cookie)) kept.push_back(to_stored_cookie(cookie, now));
    return kept;
}

shell::Result<void> persist_cookies(const shell::App& app, shell::Window& main_window, CycleState& state) {
    if (state.restoring) return shell::success();
    auto listed = main_window.cookies();
    if (!listed) return shell::error("cookies(): " + listed.error());
    const auto kept = kept_cookies(*listed);
    if (!claim_fingerprint(state, cookie_fingerprint(kept))) return shell::success();
    return write_cookies(app, kept, state);
}

}  // namespace fotoloom::cookies
