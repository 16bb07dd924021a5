#pragma once
// Downloads of a web context, placed and reported by a window's handler.

#include <sys/types.h>
#include <webkit2/webkit2.h>

#include "shell/window.hpp"

namespace shell::gtk {

// Routes every download of `context` through `handler` (main thread), with
// who started it: the document that asked (the request's Referer, or a
// blob's own origin), and whether the user had just clicked or typed in
// `view`, which WebKit cannot be made to fake by a page. A finished file
// gets `file_mode`, the user's usual mode: the process writes its own files
// private (gtk.private_files.hpp), a download is the user's.
void watch_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadHandler handler,
                     mode_t file_mode);

}  // namespace shell::gtk
