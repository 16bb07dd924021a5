// The box shown when the WebView2 runtime is missing.

#include "win32.content.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

// Called by make_web_content before it returns its error. The box has no owner window, and
// MessageBoxW returns only once the user closes it, so that error waits until then.
void tell_runtime_missing(const std::string& product_name) {
    const std::string text =
        product_name +
        " needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.\n\n"
        "Download it from https://developer.microsoft.com/microsoft-edge/webview2/ "
        "(the Evergreen Runtime), install it, then start " +
        product_name + " again.";
    MessageBoxW(nullptr, widen(text).c_str(), widen(product_name).c_str(), MB_OK | MB_ICONERROR);
}

// Reached after the third failed creation in a row, and through `later`, so that the box's own
// message loop does not run inside the failing call. `failure` is shown as given, for instance a
// WebView2 step with its HRESULT text.
void tell_view_failed(const std::string& product_name, const std::string& failure) {
    const std::string text = product_name + " could not open its window's web view (" + failure +
                             ").\n\n"
                             "Quit " +
                             product_name +
                             " and start it again. If this keeps happening, repair the Microsoft Edge "
                             "WebView2 Runtime in Settings > Apps, or install it again from "
                             "https://developer.microsoft.com/microsoft-edge/webview2/.";
    MessageBoxW(nullptr, widen(text).c_str(), widen(product_name).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace shell::win32
