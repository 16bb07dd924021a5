#pragma once
// Restore: the persisted cookies the web view lacks go back into it, once,
// at start, before its first page. Any thread but the main thread.

#include "fotoloom/cookies/cycle_state.hpp"
#include "shell/app.hpp"

namespace fotoloom::cookies {

// How long a cookie file that is there but cannot be read (held by a backup
// or a scanner) is tried again before the first page has to go without it;
// within the main window's hold of its first load.
inline constexpr std::chrono::milliseconds unreadable_file_wait{1500};

// Sets the file's records that the web view lacks (merge.hpp). True when
// the file's usable records are in the web view now, handed over or already
// there. A file that still cannot be read after `unreadable_file_wait` is
// the error "read: ..." and is marked unrestored: the saves then leave it
// alone and try it again (`restore_unread_cookie_file`). The web view's
// listing is waited for up to `CycleState::listing_wait`, however long each
// listing's own bound; without one nothing is set (any record may be older
// than the profile's own copy) and the file is marked unrestored too, to be
// restored against the first listing that comes.
shell::Result<bool> restore_cookies(const shell::App& app, shell::Window& main_window,
                                    CycleState& state = process_cycle_state());

// Reads a file marked unrestored once more and, when that works, restores
// it as at start: against the cookies the web view held then (or, when it
// gave no listing then, those it lists now), so that a session a
// page had to start without the file gives way to the saved one. Success
// with false when nothing is unread.
shell::Result<bool> restore_unread_cookie_file(const shell::App& app, shell::Window& main_window,
                                               CycleState& state = process_cycle_state());

// After the web view's cookie store has started afresh (its process ended,
// taking the session with it): the file goes back into the new store as at
// start, by the same merge, and then the loads the web view held for it
// go. Success with false when no restart is waiting for it.
shell::Result<bool> restore_renewed_store(const shell::App& app, shell::Window& main_window,
                                          CycleState& state = process_cycle_state());

}  // namespace fotoloom::cookies
