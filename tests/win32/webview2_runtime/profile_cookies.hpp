#pragma once
// The profile on disk: the persistent cookies of each user data folder, kept
// across processes as the runtime keeps them ("WebView2 apps use user data
// folders to store browser data, such as cookies", "Manage user data
// folders"), in a file of the stand-in's own under the folder.
//
// When the runtime writes them is not documented. The stand-in takes the
// harsher case that Chromium's other embedders report: the file lags behind
// the store. It is written on a short timer and when the process ends
// cleanly (a controller's Close, the process's exit); a process ended by
// TerminateProcess loses every change since the last write. Session cookies
// never reach the file: they end with the process.

#include <string>

#include "cookie_store.hpp"
#include "runtime.hpp"

namespace standin {

// The store of `data_folder`, read from its file on first use in this
// process. An empty folder keeps its cookies in memory only.
CookieStore& profile_cookies(const std::wstring& data_folder);

// Writes every store changed since it was last written.
void write_profiles();

// The browser process of `data_folder` ended: the store its successor
// starts with is what the disk holds, without the session cookies and the
// changes not yet written.
void restart_profile(const std::wstring& data_folder);

// Runs the writer's timer on `thread` (once per process).
void start_profile_writer(UiThread& thread);

// The writer's period in milliseconds; 0 holds the timer's writes back (a
// clean end still writes). Runs on the writer's thread.
void set_profile_period(unsigned milliseconds);

// Where the profile of `data_folder` keeps its cookies.
std::wstring profile_cookie_file(const std::wstring& data_folder);

}  // namespace standin
