// The HTTPS client against a loopback server with a test CA.
#include "tray_base/updater/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/updater_fixtures.hpp"

namespace tray_base::updater {
namespace {

using namespace updater_test;

// Adds the test CA, without which the server's certificate is rejected, as the failure test below
// shows.
HttpOptions trusting_test_ca() {
    HttpOptions o;
    o.user_agent = "test-agent/1";
    o.extra_ca_file = test_ca().ca_pem.string();
    return o;
}

TEST(Http, FetchesWithHeadersAndFollowsRedirects) {
    HttpsServer server;
    server.serve("file.bin", "payload");
    // The redirect has an empty body, so the progress callback should see only the target's 7
    // bytes and their announced total.
    server.serve("moved", "", {{"status", 302}, {"headers", {{"Location", server.url("file.bin")}}}});
    std::size_t chunks = 0;
    auto r = http_get(server.url("moved"), "application/octet-stream", trusting_test_ca(),
                      [&](std::size_t n, std::optional<std::uint64_t> total) {
                          chunks += n;
                          EXPECT_EQ(total, 7u);
                      });
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "payload");
    EXPECT_EQ(r->content_length, 7u);
    EXPECT_EQ(chunks, 7u);
    // Both hops are recorded. The second must still carry the Accept and User-Agent headers, which
    // shows that they survive the redirect.
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1]["path"], "/file.bin");
    EXPECT_EQ(requests[1]["headers"]["Accept"], "application/octet-stream");
    EXPECT_EQ(requests[1]["headers"]["User-Agent"], "test-agent/1");
}

TEST(Http, RedirectsNeverLeaveHttps) {
    HttpsServer server;
    // Serves without TLS. Its request list must stay empty, which proves that a refused address is
    // not contacted at all.
    HttpsServer plain(false);
    plain.serve("latest.json", R"({"version":"9.9.9"})");
    server.serve("file.bin", "payload");
    // The upper-case scheme checks that the rule does not depend on spelling. Only the https
    // target may be followed.
    const std::pair<std::string, bool> targets[] = {
        {server.url("file.bin"), true},
        {plain.url("latest.json"), false},
        {"HTTP://127.0.0.1:" + std::to_string(plain.port()) + "/latest.json", false},
        {"ftp://127.0.0.1:1/latest.json", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [target, followed] : targets) {
        // Serving the same name again replaces the route, so each round redirects to its own
        // target.
        server.serve("moved", "", {{"status", 302}, {"headers", {{"Location", target}}}});
        auto r = http_get(server.url("moved"), "application/json", trusting_test_ca());
        ASSERT_EQ(r.ok(), followed) << target << ": " << (r.ok() ? r->body : r.error());
        if (followed) {
            EXPECT_EQ(r->body, "payload");
            continue;
        }
        // The client writes the scheme in lower case.
        const std::string prefix =
            "error sending request for url (" + server.url("moved") + "): redirect to ";
        const std::string suffix = " refused: update traffic is https only";
        EXPECT_TRUE(r.error().starts_with(prefix) && r.error().ends_with(suffix)) << r.error();
        EXPECT_NE(r.error().find(target.substr(target.find(':'))), std::string::npos) << r.error();
    }
    EXPECT_TRUE(plain.requests().empty());
    // A plain address is refused before anything is sent.
    auto direct = http_get(plain.url("latest.json"), "application/json", trusting_test_ca());
    ASSERT_FALSE(direct.ok());
    EXPECT_TRUE(plain.requests().empty());
}

TEST(Http, AnyStatusIsAResponse) {
    HttpsServer server;
    server.serve("gone", "nope", {{"status", 404}});
    server.serve("empty", "", {{"status", 204}});
    auto r = http_get(server.url("gone"), "application/json", trusting_test_ca());
    // A 404 is a successful exchange at this level; judging the status is left to the caller.
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 404);
    r = http_get(server.url("empty"), "application/json", trusting_test_ca());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 204);
    EXPECT_EQ(r->body, "");
}

TEST(Http, ContentLengthRules) {
    HttpsServer server;
    // A leading plus is accepted, so "+5" announces 5 bytes. With no header the length is unknown,
    // yet the body still arrives whole.
    const std::pair<nlohmann::json, std::optional<std::uint64_t>> cases[] = {
        {"+5", 5u}, {nullptr, std::nullopt},  // no header: read to the end of the connection
    };
    for (const auto& [length, expected] : cases) {
        server.serve("f", "12345", {{"content_length", length}});
        auto r = http_get(server.url("f"), "application/octet-stream", trusting_test_ca());
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->content_length, expected);
        EXPECT_EQ(r->body, "12345");
    }
    // A value that is not wholly a number counts as unknown instead of being read in part, so "4
    // 2" does not become 4. The last one exceeds 64 bits and is unknown too, not wrapped or
    // clamped.
    const std::pair<const char*, std::optional<std::uint64_t>> values[] = {
        {"0", 0u},
        {"42", 42u},
        {"+42", 42u},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"4 2", std::nullopt},
        {"0x10", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (auto [text, expected] : values) EXPECT_EQ(parse_content_length(text), expected) << text;
}

TEST(Http, FailuresCarryTheClientsText) {
    HttpsServer server;
    const std::string body(200000, 'b');
    server.serve("closes", body, {{"close_after", 1000}});
    server.serve("stalls", body, {{"stall_after", 1000}});
    server.serve("ok", "fine");

    auto closed = http_get(server.url("closes"), "application/octet-stream", trusting_test_ca());
    ASSERT_FALSE(closed.ok());
    EXPECT_NE(closed.error().find(server.url("closes")), std::string::npos) << closed.error();

    // The client measures its speed over a few seconds, so a stall is noticed
    // some seconds after the limit; the updater's own limit is 60 s.
    HttpOptions impatient = trusting_test_ca();
    impatient.stall_timeout = std::chrono::seconds(2);
    auto stalled = http_get(server.url("stalls"), "application/octet-stream", impatient);
    ASSERT_FALSE(stalled.ok());
    EXPECT_NE(stalled.error().find("Timeout was reached"), std::string::npos) << stalled.error();

    HttpOptions system_store_only;
    auto untrusted = http_get(server.url("ok"), "application/json", system_store_only);
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();

    auto refused = http_get("https://127.0.0.1:1/x", "application/json", trusting_test_ca());
    ASSERT_FALSE(refused.ok());
    // The error reaches update.log and standard error: no query, fragment
    // or credentials of the address in it.
    auto named = http_get("https://user:secret@127.0.0.1:1/x?token=t0ken#part", "application/json",
                          trusting_test_ca());
    ASSERT_FALSE(named.ok());
    EXPECT_TRUE(named.error().starts_with("error sending request for url (https://127.0.0.1:1/x): "))
        << named.error();
    for (const char* hidden : {"secret", "t0ken", "part"})
        EXPECT_EQ(named.error().find(hidden), std::string::npos) << named.error();

    HttpOptions missing_ca = trusting_test_ca();
    missing_ca.extra_ca_file = "/nonexistent/ca.pem";
    EXPECT_FALSE(http_get(server.url("ok"), "application/json", missing_ca).ok());
}

TEST(Http, AConnectionThatNeverGetsGoingTimesOut) {
    // A listener that never accepts: the TCP connection completes in the
    // kernel, but the TLS handshake never gets an answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    // The port was left at zero for the kernel to choose, so it has to be read back before the URL
    // can be built. The size goes in as the buffer's length and comes back as the length used.
    socklen_t size = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);

    HttpOptions impatient = trusting_test_ca();
    // This limit has to cover the TLS handshake as well, since the TCP connection by itself
    // succeeds.
    impatient.connect_timeout = std::chrono::seconds(2);
    auto r = http_get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json",
                      "application/json", impatient);
    ::close(listener);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("Timeout was reached"), std::string::npos) << r.error();
}

TEST(Http, StatusLineHasTheStandardReasonPhrase) {
    EXPECT_EQ(status_line(404), "404 Not Found");
    EXPECT_EQ(status_line(500), "500 Internal Server Error");
    // A code without a standard phrase gives the bare number, with no trailing space.
    EXPECT_EQ(status_line(299), "299");
}

}  // namespace
}  // namespace tray_base::updater
