#pragma once
// A failed download's cause, as WebView2 gives it, in plain words for the
// notification that tells of it.

#include <WebView2.h>

#include <string>

namespace shell::win32 {

// Empty for reasons that need no word (none, a cancel by the user).
std::string download_failure_reason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

}  // namespace shell::win32
