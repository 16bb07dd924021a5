#pragma once
// Icons made from the application's RGBA image.

#include <windows.h>

#include "shell/config.hpp"

namespace shell::win32 {

// A new icon (free it with DestroyIcon); null when the image is empty or
// its size does not match its pixels.
HICON icon_from_rgba(const Icon& icon);

// The program's own icon (resource 1, drawn at every size from 16 to 256
// pixels) at `cx` x `cy`, from the size of the icon closest to it; null when
// the program has none. Free it with DestroyIcon.
HICON program_icon(int cx, int cy);

}  // namespace shell::win32
