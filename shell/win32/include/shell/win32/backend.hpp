#pragma once
// The Windows desktop backend: a Win32 message loop, WebView2, the
// notification-area icon, the Run key and a session-wide single instance.

#include <memory>

#include "shell/backend.hpp"

namespace shell::win32 {

std::shared_ptr<Backend> make_backend();

}  // namespace shell::win32
