#pragma once
// How tests drive the stand-in and read back what the code under test did.
//
// One command a line, words separated by spaces; the reply is text, and an
// error reply starts with "error: ". The same commands come two ways:
// - in process: the exported function
//     char* WebView2StandInCommand(const char* line)
//   returns the reply in task memory (CoTaskMemFree); it runs the command on
//   the UI thread of the newest controller and waits for it;
// - from another process: when the environment variable
//   WEBVIEW2_STANDIN_CONTROL names a folder, the UI thread runs every file
//   "<folder>\in\<name>.cmd" (in name order; written whole, then renamed
//   there), writes the reply to "<folder>\out\<name>.reply" (the same way)
//   and removes the command; the log goes to "<folder>\events.log" as well.
//
// Commands:
//   reset                         clear the log, the choices, held creations
//   log                           every line logged so far
//   state                         the newest controller: visible, shown,
//                                 bounds, closed, focused, source, in-event
//   hold-creation on|off          completions wait for complete-*
//   creation-result environment|controller <hresult>   for the next ones
//   creation-result environment-call <hresult>   the next environment calls
//                                 return it themselves, their handler unused
//   complete-environment [hr]     completes the oldest held creation
//   complete-controller [hr]
//   redirect <from> <to>          loads of <from> redirect to <to>
//   fail-load <url> <status>      loads of <url> fail with a web error status
//   page-status <url> <code>      the server answers <url> with that HTTP status
//   download-link <url> <name> before|after   loads of <url> turn into a
//                                 download of <name>, DownloadStarting before
//                                 or after the failed completion
//   load <url> [user]             the page goes to <url> itself
//   same-document <url>           the page changes its address itself
//                                 (history.pushState): no NavigationStarting
//   key reload                    the user presses F5
//   page-cookie <url> <Set-Cookie header>   a response of <url> sets it
//   cookies [url]                 the profile's cookies (a request's, with url)
//   clear-cookies                 empties the profile's store
//   profile-period <ms>           how often the profile reaches disk (0: only
//                                 at a clean end); see profile.hpp
//   new-window <url> user|script  NewWindowRequested, with or without gesture
//   new-windows <n> <url> user|script   n NewWindowRequested in a row, as the
//                                 window.open calls of one click's handler
//   external-scheme <url> <origin>|- user|script
//                                 LaunchingExternalUriScheme (the page goes to
//                                 a scheme another program handles)
//   opened-load <url>             the page sets the address of the window it
//                                 opened last ("lost: ..." when that window
//                                 can never load)
//   permission <kind> <url>       PermissionRequested (COREWEBVIEW2_PERMISSION_KIND)
//   saved-permission <kind> <url> allow|deny <data folder>   a state an
//                                 earlier session saved in that profile
//   process-failed <kind>         browser-exited, render-exited,
//                                 render-unresponsive, frame-render-exited,
//                                 utility-exited, sandbox-helper-exited,
//                                 gpu-exited, ppapi-plugin-exited,
//                                 ppapi-broker-exited, unknown-exited;
//                                 render-unresponsive [every-ms] repeats
//                                 until page-responsive
//   page-responsive               the busy page answers again
//   download <id> <url> <name> [total]   DownloadStarting with that name
//   download-progress <id> <bytes>
//   download-interrupt <id> <reason> [resumable|final]   reason as in
//                                 COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON,
//                                 lower case with dashes: network-failed, ...
//   download-resume <id>          the runtime goes on by itself (only for the
//                                 reasons that do: server-no-range, ...)
//   download-complete <id>
//   download-silent <id>          its StateChanged is no longer raised
//   network down|up               while down, a resumed download fails again
//   lose-cookie-answers on|off    GetCookies never completes
//   download-info <id>
//   churn <ms> <url> <Set-Cookie header with {n}>   the page sets the cookie
//                                 every <ms>, {n} counting 1, 2, ...
//   rotate <ms> <first> <url> <Set-Cookie header with {n}>   every <ms>
//                                 the page requests <url> (logged "request
//                                 <url> cookies=<header>") and the response
//                                 sets the cookie, {n} counting from <first>
//   churn-stop                    ends churn and rotate
//   read-off-thread               a property read on another thread than its
//                                 object's: the HRESULT it gets

#include <string>

#include "runtime.hpp"

namespace standin {

// Runs one command on the calling (UI) thread.
std::string run_command(const std::string& line);

// Starts the folder channel on `thread` when the environment asks for it
// (once per process).
void start_control_channel(UiThread& thread);

}  // namespace standin
