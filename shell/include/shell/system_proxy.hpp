#pragma once
// The proxy the user's system settings name for an address, so that the
// program's own requests go the way the web view's go.

#include <string>
#include <vector>

namespace shell::os {

// The proxies for `url` (an http or https address), in the order to try
// them: each "scheme://[user:password@]host:port" with the scheme http,
// https, socks4, socks4a or socks5, or "direct" for a connection without
// one. Empty when the system gives no answer, which leaves the choice to
// the caller.
//
// Linux: the desktop's settings, through GIO's proxy resolver as the web
// view uses it (GNOME's settings, or libproxy's sources elsewhere).
// Windows: what WinHTTP reports for the current user: the script of
// automatic configuration (given, or found on the network), then the
// proxy set by hand with its list of addresses that bypass it.
//
// May take seconds (a script fetched, a search on the network for one):
// never call it on the main thread. Any other thread.
std::vector<std::string> system_proxies(const std::string& url);

}  // namespace shell::os
