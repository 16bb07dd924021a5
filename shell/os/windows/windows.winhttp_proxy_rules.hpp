#pragma once
// The proxy and bypass lists of the Windows settings, read the way WinHTTP
// and the web view read them. Text is UTF-8.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::win {

// The scheme (lower case) and host of an address; the host in brackets for
// IPv6, without a port or user name.
struct Address {
    std::string scheme;
    std::string host;
};
std::optional<Address> address_of(std::string_view url);

// The proxies a list names for addresses of `scheme`, in order, each as
// "scheme://host:port". A list holds entries separated by semicolons or
// white space, each "[for=][scheme://]host[:port]": an entry for "http",
// "https" or "ftp" serves that scheme alone, one without serves every
// scheme, and "socks" is a SOCKS 4 proxy for the schemes that have no entry
// of their own.
std::vector<std::string> proxies_for(std::string_view list, std::string_view scheme);

// Whether `host` goes without the proxy by the bypass list: entries
// separated by semicolons or white space, each a host pattern with "*"
// wildcards (an optional "scheme://" before it is ignored), or "<local>" for
// names without a dot. Loopback addresses (localhost, 127.0.0.0/8, [::1])
// always go without it unless the list holds "<-loopback>".
bool bypasses(std::string_view bypass, std::string_view host);

}  // namespace shell::win
