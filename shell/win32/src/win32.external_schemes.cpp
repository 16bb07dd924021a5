// Addresses of schemes that another program handles ("search-ms:",
// "ms-settings:", a registered handler). Left to the runtime, it launches
// them itself, asking or not as it judges the origin; the page would reach
// any program that registered a scheme. Every launch is cancelled here and
// its address goes to the window's handler, which applies the same rule as
// to new windows.

#include <cstdio>

#include "win32.webview.hpp"

namespace shell::win32 {

void watch_external_schemes(ICoreWebView2* view, NewWindowHandler handler, Later later) {
    Com<ICoreWebView2_18> view18;
    view->QueryInterface(IID_ICoreWebView2_18, reinterpret_cast<void**>(view18.put()));
    if (!view18) {
        // An older runtime asks the user before each launch.
        std::fputs("[shell] external schemes: this WebView2 runtime leaves them to its own dialog\n", stderr);
        return;
    }
    auto launching = make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                                  IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler, ICoreWebView2*,
                                  ICoreWebView2LaunchingExternalUriSchemeEventArgs*>(
        [handler, later](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
            args->put_Cancel(TRUE);
            LPWSTR uri = nullptr;
            if (FAILED(args->get_Uri(&uri))) return S_OK;
            const std::string address = take_string(uri);
            // The default handler may block: never inside the runtime's event.
            if (handler && !address.empty())
                later(std::chrono::milliseconds(0), [handler, address] { handler(address); });
            return S_OK;
        });
    EventRegistrationToken token{};
    view18->add_LaunchingExternalUriScheme(launching.get(), &token);
}

}  // namespace shell::win32
