#pragma once
// Which addresses belong to the service itself: the home address's host and
// every host under one of the cookie domains. Pages elsewhere (sign-in
// providers, embedded frames of other sites) are strangers to the client.

#include <span>
#include <string_view>

namespace fotoloom {

// Whether `url` (a "blob:" address counts as the origin it names) is on one
// of the sites: https, or the home address's own scheme; its host equal to
// the home address's, or equal to or under one of `domains`. Addresses
// without a host (data:, about:, an empty one) are on none.
bool on_sites(std::string_view url, std::string_view home, std::span<const std::string_view> domains);

// `on_sites` with the build's home address and cookie domains.
bool on_service_site(std::string_view url);

}  // namespace fotoloom
