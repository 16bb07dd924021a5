#pragma once
// The page a window shows while its own page cannot be had: the product's
// name, one line saying why in plain words, and a "Try again" link to the
// address that failed, without its query. It is self-contained: no script, and a content
// security policy that lets it load nothing at all.

#include <string>

#include "shell/backend.hpp"

namespace shell {

// The line the page shows for a failure of the network.
std::string offline_line(const std::string& product, LoadFailure::Reason reason);
// The line for a page whose content process keeps ending.
std::string crash_loop_line(const std::string& product);

// An address as the page shows it: without its query and fragment, which
// may carry a secret (a reset link's token).
std::string shown_address(const std::string& address);

// The whole page, given its line and the address that failed. Its "Try
// again" link goes to that address as shown; the window's recovery takes a
// load of it for the whole address.
std::string offline_page(const std::string& product, const std::string& line, const std::string& address);

}  // namespace shell
