#pragma once
// Icons made from the application's RGBA image.

#include <windows.h>

#include "shell/config.hpp"

namespace shell::win32 {

// A new icon (free it with DestroyIcon); null when the image is empty or
// its size does not match its pixels.
HICON icon_from_rgba(const Icon& icon);

}  // namespace shell::win32
