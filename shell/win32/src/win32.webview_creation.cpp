// Which failures to build the web view are worth another try.

#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

// The answers that last for the process, so that trying again only delays
// the box: the options differ from those of the browser process that
// serves the data folder (ERROR_INVALID_STATE), the runtime was uninstalled
// under the process ("any subsequent creation fails"), the thread's COM mode
// does not suit WebView2 (fixed for the thread's life), the parent window
// went (E_ABORT: the window is closing, nothing to build it for).
constexpr HRESULT lasting[] = {
    HRESULT_FROM_WIN32(ERROR_INVALID_STATE),
    HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED),
    HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED),
    RPC_E_CHANGED_MODE,
    CO_E_NOTINITIALIZED,
    E_ABORT,
};

}  // namespace

bool worth_retrying(HRESULT hr) {
    for (HRESULT h : lasting)
        if (h == hr) return false;
    return true;
}

}  // namespace shell::win32
