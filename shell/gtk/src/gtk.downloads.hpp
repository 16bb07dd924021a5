#pragma once
// Downloads of a web context, placed and reported by a window's handler.

#include <webkit2/webkit2.h>

#include "shell/window.hpp"

namespace shell::gtk {

// Routes every download of `context` through `handler` (main thread).
void watch_downloads(WebKitWebContext* context, DownloadHandler handler);

}  // namespace shell::gtk
