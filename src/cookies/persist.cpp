// Save: the service's cookies go to the cookie file when they differ from it.
#include "fotoloom/cookies/persist.hpp"

#include "fotoloom/cookies/cookie_file.hpp"
#include "fotoloom/cookies/cookie_filter.hpp"
#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/cookies/restore.hpp"

namespace fotoloom::cookies {

namespace {

std::int64_t seconds_since_epoch(std::chrono::system_clock::time_point now) {
    return std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
}

shell::Result<void> write_cookies(const shell::App& app, const std::vector<StoredCookie>& cookies) {
    auto path = cookie_file_path(app);
    if (!path) return path.err();
    auto bytes = serialise_cookie_file(cookies, app.data_protection());
    if (!bytes) return bytes.err();
    return write_cookie_file(*path, *bytes);
}

}  // namespace

std::vector<StoredCookie> kept_cookies(const std::vector<shell::Cookie>& listed) {
    const auto now = std::chrono::system_clock::now();
    std::vector<StoredCookie> kept;
    for (const auto& cookie : listed)
        if (keep_cookie(cookie)) kept.push_back(to_stored_cookie(cookie, now));
    return kept;
}

shell::Result<void> persist_cookies(const shell::App& app, shell::Window& main_window, CycleState& state,
                                    ExpiryRule rule) {
    if (state.restoring || state.store_unrestored()) return shell::success();
    auto read_late = restore_unread_cookie_file(app, main_window, state);
    if (!read_late) return read_late.err();
    if (*read_late) report("[cookies] restored persisted Fotoloom cookies\n");
    auto listed = main_window.cookies();
    if (!listed) return shell::error("cookies(): " + listed.error());
    auto kept = kept_cookies(*listed);
    const auto now = seconds_since_epoch(std::chrono::system_clock::now());

    std::lock_guard lock(state.save_lock);
    if (state.file_unrestored) return shell::success();  // a restore marked it meanwhile
    // The store started afresh while it listed: the listing may lack the session.
    if (state.store_unrestored()) return shell::success();
    if (!worth_saving(state.saved, kept, now, rule)) return shell::success();
    if (auto written = write_cookies(app, kept); !written) return written;
    state.saved = std::move(kept);
    return shell::success();
}

}  // namespace fotoloom::cookies
