// WebKit's load failures as the shell sees them: only the network's count,
// so that a download, a cancelled load or a page WebKit cannot show never
// brings up the offline page.

#include <gtest/gtest.h>

#include <optional>

#include "gtk.page_failures.hpp"

namespace shell::gtk {
namespace {

using Reason = LoadFailure::Reason;

TEST(PageFailures, OnlyFailuresOfTheNetworkCount) {
    // An empty reason means that no failure may be reported. The error domain alone does not
    // decide this: G_IO_ERROR and WEBKIT_NETWORK_ERROR both appear with and without a reason, so
    // the code has to be looked at too. A cancelled load, for example, yields nothing in either
    // domain.
    const struct {
        const char* name;
        const char* uri;
        // Error codes are unique only within their domain, so each row needs both.
        GQuark domain;
        int code;
        std::optional<Reason> reason;
    } cases[] = {
        {"refused", "http://127.0.0.1:9/", G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, Reason::refused},
        {"no route", "https://x.example/", G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, Reason::no_network},
        {"host unreachable", "https://x.example/", G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE,
         Reason::no_network},
        {"reset", "https://x.example/", G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, Reason::connection_lost},
        {"timed out", "https://x.example/", G_IO_ERROR, G_IO_ERROR_TIMED_OUT, Reason::timed_out},
        {"name", "https://x.example/", G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND,
         Reason::name_not_resolved},
        {"tls", "https://x.example/", G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, Reason::insecure},
        {"transport", "https://x.example/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT,
         Reason::other},
        {"cancelled", "https://x.example/", G_IO_ERROR, G_IO_ERROR_CANCELLED, std::nullopt},
        {"replaced", "https://x.example/", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
         std::nullopt},
        {"a download", "https://x.example/report.txt", WEBKIT_POLICY_ERROR,
         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, std::nullopt},
        {"cannot show", "https://x.example/", WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE,
         std::nullopt},
        {"a missing file", "file:///nowhere", WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
         std::nullopt},
        {"not the web", "file:///nowhere", G_IO_ERROR, G_IO_ERROR_NOT_FOUND, std::nullopt},
    };
    for (const auto& c : cases) {
        GError* error = g_error_new_literal(c.domain, c.code, "engine words");
        const auto failure = network_failure(c.uri, error);
        // Freed before the result is examined, so the failure must hold its own copy of the
        // message.
        g_error_free(error);
        // Presence is compared first and ends the test on a mismatch. Past this point a failure
        // implies an expected reason, which makes the dereference below valid.
        ASSERT_EQ(failure.has_value(), c.reason.has_value()) << c.name;
        if (!failure) continue;
        EXPECT_EQ(failure->reason, *c.reason) << c.name;
        EXPECT_EQ(failure->url, c.uri) << c.name;
        EXPECT_EQ(failure->detail, "engine words") << c.name;
    }
}

TEST(PageFailures, ACertificateProblemSaysWhich) {
    // Combining two C enum values with | gives an integer in C++, so the result is cast back to
    // the flags type. With two problems set, the detail must name both, separated by a comma.
    const auto failure = tls_failure(
        "https://x.example/", GTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_EXPIRED));
    EXPECT_EQ(failure.reason, Reason::insecure);
    EXPECT_EQ(failure.url, "https://x.example/");
    EXPECT_EQ(failure.detail, "certificate: unknown issuer, expired");
}

}  // namespace
}  // namespace shell::gtk
