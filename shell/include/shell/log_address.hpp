#pragma once
// An address as a diagnostic line may carry it. Logs reach the journal, a
// terminal, a bug report: the query and the fragment of an address carry
// tokens (a password reset, a sign-in's code), and its user information a
// password, so a line names the scheme, the host and the path only. Every
// line that names an address goes through this one function.

#include <string>
#include <string_view>

namespace shell {

// "https://host:port/path" of `address`, without user information, query or
// fragment. An address without an authority ("mailto:", "data:") keeps only
// its scheme; text without a scheme keeps what precedes its query.
std::string log_address(std::string_view address);

}  // namespace shell
