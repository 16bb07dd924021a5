/*
 * Errors from several GLib, soup and WebKit domains are reduced to the few reasons a load failure
 * can carry. The error's domain picks the mapping first, and its code is looked at only for I/O
 * and WebKit network errors. An empty result means the failure is not to be reported as one of the
 * network's. Certificate flags and process terminations are put into words separately.
 */
#include "gtk.page_failures.hpp"

#include <string>

namespace shell::gtk {

namespace {

using Reason = LoadFailure::Reason;

bool web_address(const char* uri) {
    return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

std::optional<Reason> io_reason(int code) {
    switch (code) {
        // A cancelled load yields no reason, unlike an unlisted code, which counts as other.
        case G_IO_ERROR_CANCELLED:
            return std::nullopt;
        case G_IO_ERROR_CONNECTION_REFUSED:
            return Reason::refused;
        case G_IO_ERROR_TIMED_OUT:
            return Reason::timed_out;
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE:
            return Reason::no_network;
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_PARTIAL_INPUT:
        case G_IO_ERROR_NOT_CONNECTED:
            return Reason::connection_lost;
        default:
            return Reason::other;
    }
}

// Cancelled loads, local files and unknown schemes are not the network's.
std::optional<Reason> webkit_network_reason(int code) {
    switch (code) {
        case WEBKIT_NETWORK_ERROR_FAILED:
        case WEBKIT_NETWORK_ERROR_TRANSPORT:
            return Reason::other;
        default:
            return std::nullopt;
    }
}

// Policy errors (a download, a type WebKit cannot show) are none of these.
std::optional<Reason> reason_of(const GError* error) {
    // Codes are unique only within their domain, so the domain is compared before a code is read.
    if (error->domain == G_IO_ERROR) return io_reason(error->code);
    if (error->domain == G_RESOLVER_ERROR) return Reason::name_not_resolved;
    if (error->domain == G_TLS_ERROR) return Reason::insecure;
    if (error->domain == SOUP_SESSION_ERROR) return Reason::other;
    if (error->domain == WEBKIT_NETWORK_ERROR) return webkit_network_reason(error->code);
    return std::nullopt;
}

}  // namespace

std::optional<LoadFailure> network_failure(const char* uri, const GError* error) {
    // Also rejects a null address, so the result below can be built from it.
    if (!error || !web_address(uri)) return std::nullopt;
    const auto reason = reason_of(error);
    if (!reason) return std::nullopt;
    return LoadFailure{uri, *reason, error->message ? error->message : "unknown error"};
}

LoadFailure tls_failure(const char* uri, GTlsCertificateFlags errors) {
    static constexpr struct {
        GTlsCertificateFlags flag;
        const char* words;
    } problems[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown issuer"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "wrong host name"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not yet valid"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure algorithm"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "unusable"},
    };
    // Several flags may be set at once: unknown issuer together with expired gives "certificate:
    // unknown issuer, expired", and no listed flag leaves just "certificate".
    std::string detail = "certificate";
    const char* separator = ": ";
    for (const auto& p : problems) {
        if (!(errors & p.flag)) continue;
        detail += separator;
        detail += p.words;
        separator = ", ";
    }
    return LoadFailure{uri ? uri : "", Reason::insecure, detail};
}

const char* termination_words(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "ran out of memory";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "was ended";
    }
    // Reached for a reason the switch does not list.
    return "ended";
}

}  // namespace shell::gtk
