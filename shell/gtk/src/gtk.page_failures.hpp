#pragma once
// What WebKit reports when a page cannot be had, in the shell's terms.

#include <webkit2/webkit2.h>

#include <optional>

#include "shell/backend.hpp"

namespace shell::gtk {

// A failed main-frame load of a web address as a failure of the network;
// nothing for a load that was cancelled, replaced or turned into a download,
// and for failures that are not the network's (WebKit handles those).
std::optional<LoadFailure> network_failure(const char* uri, const GError* error);

// A load refused for its certificate or its secure connection.
LoadFailure tls_failure(const char* uri, GTlsCertificateFlags errors);

// Why a web process ended, in a few words.
const char* termination_words(WebKitWebProcessTerminationReason reason);

}  // namespace shell::gtk
