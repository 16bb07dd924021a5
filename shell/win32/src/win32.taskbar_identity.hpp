#pragma once
// The process's AppUserModelID, which the taskbar groups windows by and
// notifications are attributed to.

#include <string>

namespace shell::win32 {

// Names the process `identifier` before it shows anything. Without an
// explicit one, WebView2's controller creation sets a generated one on the
// root window (ICoreWebView2Environment::CreateCoreWebView2Controller), so
// the window would not group with the pinned shortcut, which carries the
// same identifier (the installers set it on the Start menu shortcut). A
// failure is one "[shell] ..." line.
void name_process_for_taskbar(const std::string& identifier);

}  // namespace shell::win32
