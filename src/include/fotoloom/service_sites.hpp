#pragma once
// Which addresses belong to the service itself: the home address's site and
// every host under one of the cookie domains (the rule is the shell's
// `on_own_site`). Pages elsewhere (sign-in providers, embedded frames of
// other sites) are strangers to the client.

#include <string_view>

#include "shell/own_sites.hpp"

namespace fotoloom {

// The build's home address and cookie domains.
shell::OwnSites service_sites();

// Whether `url` is on one of `sites`; a "blob:" address counts as the origin
// it names. Addresses without a host (data:, about:, an empty one) are on none.
bool on_sites(std::string_view url, const shell::OwnSites& sites);

// `on_sites` with `service_sites()`.
bool on_service_site(std::string_view url);

}  // namespace fotoloom
