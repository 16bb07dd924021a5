#pragma once
// The WebView2 side of the web content, shared by its win32.webview*.cpp files.

#include <objbase.h>
#include <windows.h>

#include "WebView2.h"
#include "shell/window.hpp"
#include "win32.com.hpp"

namespace shell::win32 {

// Cookies (win32.webview_cookies.cpp). `done` runs on the main thread.
void list_cookies(ICoreWebView2CookieManager* manager, std::function<void(Result<std::vector<Cookie>>)> done);
// Hands one cookie to the store; a failure is logged, never reported.
void add_cookie(ICoreWebView2CookieManager* manager, const Cookie& cookie);

// Routes every download of `view` through `handler` (win32.webview_downloads.cpp).
void watch_downloads(ICoreWebView2* view, DownloadHandler handler);

// The WebView2 loader, loaded from beside the executable (win32.loader.cpp).
using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// The address of CreateCoreWebView2EnvironmentWithOptions, a CreateEnvironment.
Result<void*> environment_factory();

}  // namespace shell::win32
