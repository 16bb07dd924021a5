#pragma once
// How much memory the browser keeps for a view its window no longer shows.

#include <WebView2.h>

namespace shell::win32 {

// Low while the view is hidden, normal again before it shows. The page's
// scripts and timers run on at either level (the sign-in it keeps alive
// needs them): suspending the view would stop them. A runtime before
// ICoreWebView2_19 has no level, and the view is then only hidden.
void keep_memory_for(ICoreWebView2* view, bool shown);

}  // namespace shell::win32
