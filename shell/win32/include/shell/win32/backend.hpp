#pragma once
// The Windows desktop backend: a Win32 message loop, WebView2, the
// notification-area icon, the Run key and a session-wide single instance.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/backend.hpp"

namespace shell::win32 {

std::shared_ptr<Backend> make_backend();

// What an installer has run before it replaces `program`: asks each copy of
// that program file that this user runs to quit, as its tray's Quit does
// (the request reaches the application as the session's end does), waits
// up to `grace` for them to end, then ends those still running.
// Copies of other program files, of the same name or not, are never
// touched. 0 when none runs any more, 1 otherwise.
// How long a running copy asked to quit by an installer has to end (its
// tray's Quit waits at most 5 s for its save) before it is ended. The NSIS
// script's GRACE is the same (tests/tree checks it).
inline constexpr std::chrono::seconds running_copy_quit_grace{15};

int quit_running_copies(const std::filesystem::path& program, const std::string& identifier,
                        std::chrono::milliseconds grace);

}  // namespace shell::win32
