// Restore: the persisted cookies go back into the web view once, at start.
#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/cookies/fingerprint.hpp"
#include "fotoloom/cookies/persist.hpp"
#include "shell/os.hpp"

namespace fotoloom::cookies {

namespace {

// Hands every usable record to the web view; the count of those handed over.
int hand_over(shell::Window& main_window, const std::vector<StoredCookie>& cookies) {
    int handed_over = 0;
    for (const auto& stored : cookies) {
        if (stored.name.empty() || stored.domain.empty()) continue;
        auto set = main_window.set_cookie(to_web_view_cookie(stored));
        if (set)
            ++handed_over;
        else
            report("[cookies] set failed " + stored.name + ": " + set.error() + "\n");
    }
    return handed_over;
}

}  // namespace

shell::Result<bool> restore_cookies(const shell::App& app, shell::Window& main_window, CycleState& state) {
    auto path = cookie_file_path(app);
    if (!path) return path.err();
    auto bytes = shell::os::read_file(*path);
    if (!bytes) return false;
    auto cookies = parse_cookie_file(*bytes, app.data_protection());
    if (!cookies || cookies->empty()) return false;

    state.restoring = true;
    const int handed_over = hand_over(main_window, *cookies);
    {
        std::lock_guard lock(state.fingerprint_lock);
        state.last_saved_fingerprint = cookie_fingerprint(*cookies);
    }
    state.restoring = false;
    return handed_over > 0;
}

}  // namespace fotoloom::cookies
