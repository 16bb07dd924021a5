#pragma once
// The WebView2 side of the web content, shared by its win32.webview*.cpp files.

#include <objbase.h>
#include <windows.h>

#include <optional>
#include <string>

#include "WebView2.h"
#include "shell/backend.hpp"
#include "shell/window.hpp"
#include "win32.com.hpp"

namespace shell::win32 {

// Cookies (win32.webview_cookies.cpp). `done` runs on the main thread.
void list_cookies(ICoreWebView2CookieManager* manager, std::function<void(Result<std::vector<Cookie>>)> done);
// Hands one cookie to the store; a failure is logged, never reported.
void add_cookie(ICoreWebView2CookieManager* manager, const Cookie& cookie);

// Routes every download of `view` through `handler` (win32.webview_downloads.cpp).
void watch_downloads(ICoreWebView2* view, DownloadHandler handler);

// Pages that cannot be had (win32.webview_failures.cpp).
bool web_address(const std::string& url);
// A completed navigation that did not succeed, as a failure of the network;
// nothing when the server answered (`http_status` not 0) or the navigation
// was cancelled or failed otherwise.
std::optional<LoadFailure> navigation_failure(const std::string& url, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                              int http_status);
// What ended the page, for the failures that take it: the browser process,
// the main frame's render process exited or unresponsive, or the process of
// some of its frames exited.
std::optional<std::string> content_end_words(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// The WebView2 loader, loaded from beside the executable (win32.loader.cpp).
using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// The address of CreateCoreWebView2EnvironmentWithOptions, a CreateEnvironment.
Result<void*> environment_factory();

}  // namespace shell::win32
