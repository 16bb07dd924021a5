#pragma once
// The WebView2 side of the web content, shared by its win32.webview*.cpp files.

#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WebView2.h"
#include "shell/backend.hpp"
#include "shell/window.hpp"
#include "win32.com.hpp"

namespace shell::win32 {

// Runs work on the main thread after a delay, once the current message is
// handled (ContentSettings::later).
using Later = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

// Cookies (win32.cookies.cpp). `done` runs on the main thread,
// once: with WebView2's answer, or with an error after `cookie_list_bound`.
inline constexpr std::chrono::seconds cookie_list_bound{5};
void list_cookies(ICoreWebView2CookieManager* manager, const Later& later,
                  std::function<void(Result<std::vector<Cookie>>)> done);
// Hands one cookie to the store; a failure is logged, never reported.
void add_cookie(ICoreWebView2CookieManager* manager, const Cookie& cookie);

// Answers the pages' permission requests (win32.permissions.cpp).
void answer_permissions(ICoreWebView2* view);

// Hands the new windows that the pages of `view` ask for to `handler`, and
// opens none; blank ones get views of `environment` that are never shown
// (win32.new_windows.cpp). While `own_script_running` says so, no request
// counts as the user's.
void watch_new_windows(ICoreWebView2* view, Com<ICoreWebView2Environment> environment,
                       NewWindowHandler handler, Later later, std::function<bool()> own_script_running);

// Cancels every launch of an address that another program would handle and
// hands the address to `handler` (win32.external_schemes.cpp).
void watch_external_schemes(ICoreWebView2* view, NewWindowHandler handler, Later later);

// Pages that cannot be had (win32.page_failures.cpp).
bool web_address(const std::string& url);
// A completed navigation that did not succeed, as a failure of the network;
// nothing when the server answered (`http_status` not 0) or the navigation
// was cancelled or failed otherwise.
std::optional<LoadFailure> navigation_failure(const std::string& url, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                              int http_status);
// What ended the page, for the failures that take it: the browser process,
// or the main frame's render process exited or unresponsive. The process
// of some of its frames leaves the page (frame_recovery_script).
std::optional<std::string> content_end_words(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// A frame of the page that a failed renderer took: its name and address.
struct FailedFrame {
    std::string name, source;
};
// The frames the runtime names (ICoreWebView2ProcessFailedEventArgs2);
// nothing when it does not tell.
std::optional<std::vector<FailedFrame>> failed_frames(ICoreWebView2ProcessFailedEventArgs* args);
// A script for the main frame that loads those frames again (its frame
// elements of that name or address), or every frame when they are unknown.
std::string frame_recovery_script(const std::optional<std::vector<FailedFrame>>& frames);

// Whether a failed creation of the environment or controller may succeed
// if tried again a moment later (win32.webview_creation.cpp).
bool worth_retrying(HRESULT hr);

// The WebView2 loader, loaded from beside the executable (win32.loader.cpp).
using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
// The address of CreateCoreWebView2EnvironmentWithOptions, a CreateEnvironment.
Result<void*> environment_factory();

}  // namespace shell::win32
