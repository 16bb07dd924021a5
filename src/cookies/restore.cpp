// Restore: the persisted cookies the web view lacks go back into it.
#include "fotoloom/cookies/restore.hpp"

#include <algorithm>
#include <thread>

#include "fotoloom/cookies/cookie_file.hpp"
#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/cookies/merge.hpp"

namespace fotoloom::cookies {

namespace {

constexpr std::chrono::milliseconds unreadable_file_pause{100};

// Sets every record in the web view; the count of those it took.
int set_in_web_view(shell::Window& main_window, const std::vector<StoredCookie>& cookies) {
    int handed_over = 0;
    for (const auto& stored : cookies) {
        auto set = main_window.set_cookie(to_web_view_cookie(stored));
        if (set)
            ++handed_over;
        else
            report("[cookies] set failed " + stored.name + ": " + set.error() + "\n");
    }
    return handed_over;
}

std::size_t usable_count(const std::vector<StoredCookie>& records) {
    return static_cast<std::size_t>(std::count_if(records.begin(), records.end(), [](const StoredCookie& r) {
        return !r.name.empty() && !r.domain.empty();
    }));
}

bool restore_records(shell::Window& main_window, CycleState& state, const std::vector<StoredCookie>& records,
                     const std::vector<shell::Cookie>& held) {
    const auto missing = records_to_restore(records, held);
    state.restoring = true;
    const int handed_over = set_in_web_view(main_window, missing);
    {
        std::lock_guard lock(state.save_lock);
        state.saved = records;
        state.file_unrestored = false;
    }
    state.restoring = false;
    const std::size_t already_held = usable_count(records) - missing.size();
    return handed_over > 0 || already_held > 0;
}

// The file, tried again while it is there but cannot be read, up to `wait`.
CookieFileRead read_within(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto read = read_cookie_file(path);
        if (!std::holds_alternative<UnreadableCookieFile>(read) ||
            std::chrono::steady_clock::now() >= deadline)
            return read;
        std::this_thread::sleep_for(unreadable_file_pause);
    }
}

bool loop_runs(const shell::App& app) {
    return app.dispatch([] {});
}

// What the web view holds, asked again until `wait` has passed: a cold
// start on a large profile can answer later than one listing's bound, and a
// request made after it is answered after it.
std::optional<std::vector<shell::Cookie>> web_view_cookies(const shell::App& app, shell::Window& main_window,
                                                           std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto listed = main_window.cookies();
        if (listed) return std::move(*listed);
        if (!loop_runs(app) || std::chrono::steady_clock::now() >= deadline) {
            report("[cookies] restore: cookies(): " + listed.error() + "\n");
            return std::nullopt;
        }
        std::this_thread::sleep_for(unreadable_file_pause);
    }
}

// No listing: nothing is set blind, since the profile may hold a newer
// version of any record. The file waits, kept from the saves, until the
// web view answers (restore_unread_cookie_file).
shell::Result<bool> restore_when_listed(CycleState& state) {
    std::lock_guard lock(state.save_lock);
    state.file_unrestored = true;
    state.held_at_start.reset();
    return shell::error("no listing of the web view's cookies: the cookie file waits for one");
}

}  // namespace

shell::Result<bool> restore_cookies(const shell::App& app, shell::Window& main_window, CycleState& state) {
    auto path = cookie_file_path(app);
    if (!path) return path.err();
    auto read = read_within(*path, unreadable_file_wait);
    if (std::holds_alternative<NoCookieFile>(read)) return false;
    if (const auto* unreadable = std::get_if<UnreadableCookieFile>(&read)) {
        auto held = web_view_cookies(app, main_window, state.listing_wait);
        std::lock_guard lock(state.save_lock);
        state.file_unrestored = true;
        state.held_at_start = std::move(held);
        return shell::error("read: " + unreadable->error);
    }
    auto records = parse_cookie_file(std::get<std::string>(read), app.data_protection());
    if (!records || records->empty()) return false;
    // Only a file with something in it costs a round trip to the web view.
    auto held = web_view_cookies(app, main_window, state.listing_wait);
    // With the loop ended nothing can be set: each refusal is reported.
    if (!held && !loop_runs(app)) held.emplace();
    if (!held) return restore_when_listed(state);
    return restore_records(main_window, state, *records, *held);
}

shell::Result<bool> restore_unread_cookie_file(const shell::App& app, shell::Window& main_window,
                                               CycleState& state) {
    std::optional<std::vector<shell::Cookie>> held;
    {
        std::lock_guard lock(state.save_lock);
        if (!state.file_unrestored) return false;
        held = state.held_at_start;
    }
    if (!held) {
        auto listed = main_window.cookies();
        if (!listed) return shell::error("cookies(): " + listed.error());
        held = std::move(*listed);
    }
    auto path = cookie_file_path(app);
    if (!path) return path.err();
    auto read = read_cookie_file(*path);
    if (const auto* unreadable = std::get_if<UnreadableCookieFile>(&read))
        return shell::error("read: " + unreadable->error);
    std::optional<std::vector<StoredCookie>> records;
    if (const auto* bytes = std::get_if<std::string>(&read))
        records = parse_cookie_file(*bytes, app.data_protection());
    if (!records) records.emplace();  // gone, or nothing usable: nothing to keep
    const bool restored = restore_records(main_window, state, *records, *held);
    return restored;
}

shell::Result<bool> restore_renewed_store(const shell::App& app, shell::Window& main_window,
                                          CycleState& state) {
    const std::uint64_t renewals = state.store_renewals.load();
    if (renewals == state.restored_renewals.load()) return false;
    report("[cookies] the web view's cookie store started afresh: restoring the cookie file\n");
    auto restored = restore_cookies(app, main_window, state);
    // A restart during this restore is counted after `renewals`: it is restored next.
    state.restored_renewals = renewals;
    (void)main_window.release_first_load();
    return restored;
}

}  // namespace fotoloom::cookies
