// Creating the updater and the endpoint loop, against a loopback server.
#include <gtest/gtest.h>

#include "support/updater_fixtures.hpp"
#include "tray_base/updater/updater.hpp"

namespace tray_base::updater {
namespace {

using namespace updater_test;
using nlohmann::json;

// Passed in explicitly so that the results do not depend on the machine that runs the tests.
const Platform kLinux{"linux", "x86_64"};
const Platform kWindows{"windows", "x86_64"};

// A check only reports the file's address and does not fetch it, so nothing has to answer at the
// default URL.
json manifest(const std::string& version, const std::string& url = "https://127.0.0.1:1/file") {
    return {{"version", version}, {"url", url}, {"signature", "c2ln"}};
}

TEST(CreateUpdater, ReportsConfigurationErrors) {
    struct Case {
        std::vector<std::string> endpoints;
        std::string install_mode;
        std::string version;
        std::string error;
    };
    // Each case has one fault. A single insecure endpoint fails the whole list, even after a good
    // one, and a version needs all three parts, so `1.4` is refused.
    const Case cases[] = {
        {{}, "passive", "1.4.0", "Updater does not have any endpoints set."},
        {{"http://example.test/latest.json"},
         "passive",
         "1.4.0",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{"https://example.test/a", "ftp://example.test/b"},
         "passive",
         "1.4.0",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {{"https://example.test/a"},
         "silent",
         "1.4.0",
         "unknown install mode `silent`, expected one of `basicUi`, `quiet` or `passive`"},
        {{"https://example.test/a"}, "passive", "1.4", "invalid application version `1.4`: "},
    };
    for (const auto& c : cases) {
        shell::Config config = updater_config(c.version, c.endpoints, "");
        config.updater.install_mode = c.install_mode;
        auto u = create_updater(config, kWindows);
        ASSERT_FALSE(u.ok()) << c.error;
        // Only the beginning is compared: the version error goes on with details after its colon.
        EXPECT_EQ(u.error().substr(0, c.error.size()), c.error);
    }
    // The scheme is compared without regard to case, so `HTTPS` passes.
    auto ok = create_updater(updater_config("1.4.0", {"HTTPS://example.test/a"}, ""));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->platform.os, "linux");  // this build's own platform
    // A hung connection fails: 30 s to connect, 60 s without a byte.
    EXPECT_EQ(ok->http.connect_timeout, std::chrono::seconds(30));
    EXPECT_EQ(ok->http.stall_timeout, std::chrono::seconds(60));
}

TEST(CreateUpdater, FillsTemplateVariablesAlsoPercentEncoded) {
    // `%7B` and `%7D` are the encoded braces. Both spellings must be filled in, as an address may
    // have been encoded before it reached the configuration.
    shell::Config config = updater_config(
        "1.4.0",
        {"https://h.test/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}?v={{current_version}}",
         "https://h.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D/"
         "%7B%7Bbundle_type%7D%7D"},
        "");
    config.updater.bundle_type = "nsis";
    auto u = create_updater(config, kWindows);
    ASSERT_TRUE(u.ok()) << u.error();
    EXPECT_EQ(u->endpoints[0], "https://h.test/windows/x86_64/1.4.0/nsis?v=1.4.0");
    EXPECT_EQ(u->endpoints[1], "https://h.test/windows-x86_64/1.4.0/nsis");
    // The key with the bundle type stands before the general one, so the more specific file is
    // preferred.
    EXPECT_EQ(u->platform_keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
    config.updater.bundle_type = "unknown";
    u = create_updater(config, kLinux);
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->endpoints[1], "https://h.test/linux-x86_64/1.4.0/unknown");
    // `unknown` is still filled into the address but adds no platform key of its own.
    EXPECT_EQ(u->platform_keys, (std::vector<std::string>{"linux-x86_64"}));
}

class CheckTest : public ::testing::Test {
protected:
    // Runs a check with the running version and the endpoints (names on the server).
    shell::Result<std::optional<Update>> run_check(const std::string& version,
                                                   const std::vector<std::string>& names,
                                                   const Platform& platform = kLinux) {
        std::vector<std::string> endpoints;
        // A full address is used as it is, which lets a test name an endpoint that this server
        // does not serve. Any other name becomes an address on the server.
        for (auto& n : names) endpoints.push_back(n.starts_with("https://") ? n : server_.url(n));
        auto u = create_updater(updater_config(version, endpoints, ""), platform);
        // A configuration error is handed on as the result of the check, so a test sees it in
        // `r.error()`.
        if (!u) return u.err();
        return check(*u);
    }
    // The server's list grows throughout a test; a caller that wants one check's requests has to
    // cut off the earlier ones.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (auto& r : server_.requests()) out.push_back(r["path"]);
        return out;
    }
    HttpsServer server_;
};

TEST_F(CheckTest, ComparesVersionsAndNeverOffersADowngrade) {
    // Leading `v`s are dropped, even two. `1.4.0-rc.1` comes before `1.4.0` and so is no update,
    // while `1.4.1-beta` is above it. Build metadata counts here: `1.4.0+build.2` is offered to
    // `1.4.0`, although semantic versioning gives both the same precedence.
    const std::pair<const char*, std::optional<const char*>> cases[] = {
        {"1.4.0", std::nullopt},      {"v1.4.0", std::nullopt},
        {"1.3.9", std::nullopt},      {"1.4.0-rc.1", std::nullopt},
        {"1.5.0", "1.5.0"},           {"vv1.5.0", "1.5.0"},
        {"1.4.1-beta", "1.4.1-beta"}, {"1.4.0+build.2", "1.4.0+build.2"},
    };
    for (auto [offered, expected] : cases) {
        server_.serve("latest.json", manifest(offered).dump());
        auto r = run_check("1.4.0", {"latest.json"});
        ASSERT_TRUE(r.ok()) << offered << ": " << r.error();
        // Two layers: the outer result says whether the check worked, the inner optional whether
        // there is an update. Being up to date is a success without a value.
        ASSERT_EQ(r->has_value(), expected.has_value()) << offered;
        if (expected) {
            EXPECT_EQ((*r)->version, *expected);
            EXPECT_EQ((*r)->current_version, "1.4.0");
            EXPECT_EQ((*r)->file.url, "https://127.0.0.1:1/file");
        }
    }
}

// Whoever serves the manifest cannot make the client read without end.
TEST_F(CheckTest, AManifestLongerThanTheBoundIsRefused) {
    for (std::uint64_t size : {kMaxManifestBytes, kMaxManifestBytes + 1}) {
        json offered = manifest("1.5.0");
        offered["notes"] = "";
        // The length with empty notes. Each `x` adds exactly one byte to the JSON, so `size -
        // frame` of them bring the text to the size wanted: 1,048,576 bytes, which must pass, and
        // one more, which must not.
        const std::size_t frame = offered.dump().size();
        offered["notes"] = std::string(size - frame, 'x');
        ASSERT_EQ(offered.dump().size(), size);
        // The outcome must be the same with the server's usual headers and with `content_length`
        // set to null, so the bound cannot rest on a declared length alone.
        for (const json& route : {json::object(), json{{"content_length", nullptr}}}) {
            server_.serve("latest.json", offered.dump(), route);
            auto r = run_check("1.4.0", {"latest.json"});
            if (size <= kMaxManifestBytes) {
                ASSERT_TRUE(r.ok()) << r.error();
                EXPECT_TRUE(r->has_value());
            } else {
                ASSERT_FALSE(r.ok()) << route;
                EXPECT_EQ(r.error(), "the answer is longer than 1048576 bytes") << route;
            }
        }
    }
}

TEST_F(CheckTest, SendsJsonAcceptAndTheUpdatersAgent) {
    server_.serve("latest.json", manifest("1.4.0").dump());
    ASSERT_TRUE(run_check("1.4.0", {"latest.json"}).ok());
    auto requests = server_.requests();
    // An answer with the running version ends the check after a single request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "tray-base-updater/1.0");
}

TEST_F(CheckTest, EndpointLoopRules) {
    server_.serve("valid.json", manifest("1.5.0").dump());
    server_.serve("no-content", "", {{"status", 204}});
    server_.serve("server-error", "{}", {{"status", 500}});
    server_.serve("missing-url.json", json{{"version", "1.5.0"}, {"signature", "s"}}.dump());
    server_.serve(
        "bad-date.json",
        json{{"version", "1.5.0"}, {"url", "https://x.test/a"}, {"signature", "s"}, {"pub_date", "soon"}}
            .dump());
    server_.serve("html", "<html>not json</html>");
    // Its request does not reach the test server, so this endpoint is missing from the `asked`
    // lists below.
    const std::string refused = "https://127.0.0.1:1/latest.json";

    struct Case {
        std::vector<std::string> endpoints;
        std::optional<std::string> error;  // prefix; nullopt: success
        bool update;
        std::vector<std::string> asked;
    };
    // A usable manifest wins over errors met before it. If none comes, the remembered error is
    // reported, and the general message appears only when there is none: `server-error` and
    // `missing` alone give the general text, while `missing-url.json` before `server-error` gives
    // its own.
    const Case cases[] = {
        // 204 ends the check at once: no update, later endpoints not asked.
        {{"no-content", "valid.json"}, std::nullopt, false, {"/no-content"}},
        // statuses outside 200-299 are passed over without an error
        {{"server-error", "missing", "valid.json"},
         std::nullopt,
         true,
         {"/server-error", "/missing", "/valid.json"}},
        {{"server-error", "missing"},
         "Could not fetch a valid release JSON from the remote",
         false,
         {"/server-error", "/missing"}},
        // an invalid manifest is remembered and the next endpoint tried
        {{"missing-url.json", "valid.json"}, std::nullopt, true, {"/missing-url.json", "/valid.json"}},
        {{"missing-url.json", "server-error"},
         "the `url` field was not set on the updater response",
         false,
         {"/missing-url.json", "/server-error"}},
        {{"bad-date.json"}, "invalid value for `pub_date`: ", false, {"/bad-date.json"}},
        // a connection failure is remembered too
        {{refused, "missing"}, "error sending request for url (" + refused + ")", false, {"/missing"}},
        {{refused, "valid.json"}, std::nullopt, true, {"/valid.json"}},
        // a body that is not JSON ends the check with the decoding error
        {{"html", "valid.json"}, "[json.exception.parse_error", false, {"/html"}},
    };
    for (const auto& c : cases) {
        const auto before = paths().size();
        auto r = run_check("1.4.0", c.endpoints);
        auto all = paths();
        // Keeps only the requests of this case. Comparing the whole list also proves the order,
        // and that no endpoint was asked after the loop had ended.
        const std::vector<std::string> asked(all.begin() + long(before), all.end());
        EXPECT_EQ(asked, c.asked) << c.endpoints[0];
        if (c.error) {
            ASSERT_FALSE(r.ok()) << c.endpoints[0];
            // Some expected texts are only beginnings, as the JSON parser's message goes on with
            // details of its own.
            EXPECT_EQ(r.error().substr(0, c.error->size()), *c.error) << r.error();
        } else {
            ASSERT_TRUE(r.ok()) << c.endpoints[0] << ": " << r.error();
            EXPECT_EQ(r->has_value(), c.update) << c.endpoints[0];
        }
    }
}

TEST_F(CheckTest, ChoosesThePlatformFileOnlyWhenNewer) {
    // Has a top-level file as well as a `platforms` object. The object decides: Windows gets its
    // own entry, and Linux, which has none, gets an error and not the top-level file.
    const json m = {{"version", "1.5.0"},
                    {"url", "https://x.test/top"},
                    {"signature", "top"},
                    {"platforms", {{"windows-x86_64", {{"url", "https://x.test/win"}, {"signature", "w"}}}}}};
    server_.serve("latest.json", m.dump());
    auto win = run_check("1.4.0", {"latest.json"}, kWindows);
    ASSERT_TRUE(win.ok()) << win.error();
    EXPECT_EQ((*win)->file.url, "https://x.test/win");

    auto lin = run_check("1.4.0", {"latest.json"}, kLinux);
    ASSERT_FALSE(lin.ok());
    EXPECT_EQ(lin.error(),
              "None of the fallback platforms `linux-x86_64` were found in the response `platforms` object");
    // Not newer: the missing platform does not matter.
    auto same = run_check("1.5.0", {"latest.json"}, kLinux);
    // The versions are compared before the platform is looked up, so a release without a Linux
    // file does not trouble users who already have it.
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same->has_value());
}

TEST_F(CheckTest, ARedirectToPlainHttpFailsTheCheckAndTheDownload) {
    // Serves plain HTTP and holds valid answers, so a client that followed the redirects would
    // succeed and fail the test.
    HttpsServer plain(false);
    plain.serve("latest.json", manifest("1.5.0").dump());
    plain.serve("release.bin", "bytes");
    server_.serve("latest.json", "",
                  {{"status", 302}, {"headers", {{"Location", plain.url("latest.json")}}}});
    server_.serve("release.bin", "",
                  {{"status", 302}, {"headers", {{"Location", plain.url("release.bin")}}}});
    const std::string refused = " refused: update traffic is https only";

    auto r = run_check("1.4.0", {"latest.json"});
    ASSERT_FALSE(r.ok()) << "the plain manifest was read";
    EXPECT_TRUE(r.error().ends_with(refused)) << r.error();

    // The check above cannot supply an update, so the download gets one made by hand.
    auto u = create_updater(updater_config("1.4.0", {server_.url("latest.json")}, ""), kLinux);
    ASSERT_TRUE(u.ok());
    Update update{"1.5.0", "1.4.0", {server_.url("release.bin"), ""}, std::nullopt, std::nullopt};
    auto bytes = download(*u, update);
    ASSERT_FALSE(bytes.ok()) << "the plain release was read";
    EXPECT_TRUE(bytes.error().ends_with(refused)) << bytes.error();
    // No request came in at all: the redirect is refused before anything is sent in the clear.
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(CheckTest, DownloadReportsTheStatusInBackticks) {
    server_.serve("release.bin", "bytes");
    server_.serve("gone.bin", "x", {{"status", 404}});
    auto u = create_updater(updater_config("1.4.0", {server_.url("latest.json")}, ""), kLinux);
    ASSERT_TRUE(u.ok());
    // Made by hand, so the download is tested without a manifest or a check before it.
    Update update{"1.5.0", "1.4.0", {server_.url("gone.bin"), ""}, std::nullopt, std::nullopt};
    auto gone = download(*u, update);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "`Download request failed with status: 404 Not Found`");

    // The same updater goes on after the failure; only the address changes.
    update.file.url = server_.url("release.bin");
    bool done = false;
    // The last argument is called when the download has finished, which `done` records.
    auto bytes = download(*u, update, {}, [&] { done = true; });
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, "bytes");
    EXPECT_TRUE(done);
    // The latest request is the download. It asks for raw bytes, where the check asks for JSON.
    EXPECT_EQ(server_.requests().back()["headers"]["Accept"], "application/octet-stream");
}

}  // namespace
}  // namespace tray_base::updater
