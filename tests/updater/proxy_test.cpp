// The update worker's requests follow the desktop's proxy settings, as the
// web view's do: a check reaches the release server through the proxy those
// settings name, and answers its request for credentials. The settings are
// GNOME's, kept in a key file of this test's own (GSettings' keyfile
// backend, which the worker process reads too).
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/updater_fixtures.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {
namespace {

using namespace updater_test;
using nlohmann::json;

// Sets environment variables for the test's life and puts the old values back.
class Environment {
public:
    void set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class DesktopProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Only the desktop's settings name a proxy here.
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                                 "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"})
            env_.set(name, nullptr);
        env_.set("XDG_CURRENT_DESKTOP", "GNOME");
        env_.set("GSETTINGS_BACKEND", "keyfile");
        env_.set("XDG_CONFIG_HOME", config_.path().c_str());
    }

    // GNOME's proxy settings: one proxy for every protocol, with the
    // credentials the user gave for it.
    void desktop_proxy(int port, const std::string& ignore_hosts) {
        const auto folder = config_.path() / "glib-2.0" / "settings";
        std::filesystem::create_directories(folder);
        write_file(folder / "keyfile",
                   "[system/proxy]\nmode='manual'\nuse-same-proxy=true\nignore-hosts=" + ignore_hosts +
                       "\n\n[system/proxy/http]\nhost='127.0.0.1'\nport=" + std::to_string(port) +
                       "\nuse-authentication=true\nauthentication-user='loom "
                       "user'\nauthentication-password='p@ss:word'\n");
    }

    TempDir config_;
    Environment env_;
};

TEST_F(DesktopProxyTest, ChecksThroughTheDesktopsProxyWithItsCredentials) {
    HttpsServer server;
    server.serve(
        "latest.json",
        json{{"version", "1.5.0"}, {"url", "https://127.0.0.1:1/file"}, {"signature", "c2ln"}}.dump());
    // Nothing serves port 1 but through the proxy, which tunnels to the server.
    const std::string endpoint = "https://127.0.0.1:1/latest.json";
    struct Case {
        std::string ignore_hosts;
        std::string endpoint;
        bool proxied;
    };
    const Case cases[] = {
        {"@as []", endpoint, true},
        // An address the settings exempt goes straight to the server.
        {"['127.0.0.1']", server.url("latest.json"), false},
    };
    for (const auto& c : cases) {
        ProxyServer proxy(server.port(), "loom user:p@ss:word");
        desktop_proxy(proxy.port(), c.ignore_hosts);
        auto u = create_updater(updater_config("1.4.0", {c.endpoint}, ""));
        ASSERT_TRUE(u.ok()) << u.error();
        auto found = check_in_worker(*u);
        ASSERT_TRUE(found.ok()) << c.ignore_hosts << ": " << found.error();
        ASSERT_TRUE(found->has_value());
        EXPECT_EQ((*found)->version, "1.5.0");
        const auto connects = proxy.connects();
        if (!c.proxied) {
            EXPECT_TRUE(connects.empty()) << json(connects).dump();
            continue;
        }
        // Asked first without credentials, then with the user's, once the
        // proxy has said which scheme it takes.
        ASSERT_EQ(connects.size(), 2u) << json(connects).dump();
        EXPECT_EQ(connects[0]["target"], "127.0.0.1:1");
        EXPECT_EQ(connects[0]["status"], 407);
        EXPECT_EQ(connects[1]["status"], 200);
        EXPECT_EQ(connects[1]["authorization"], "Basic " + base64("loom user:p@ss:word"));
    }
    EXPECT_EQ(server.requests().size(), 2u);
}

// The error reaches update.log and standard error: the credentials the
// settings keep for the proxy are not in it.
TEST_F(DesktopProxyTest, AProxyThatRefusesLeavesItsPasswordOutOfTheError) {
    HttpsServer server;
    ProxyServer proxy(server.port(), "loom user:another password");
    desktop_proxy(proxy.port(), "@as []");
    auto u = create_updater(updater_config("1.4.0", {"https://127.0.0.1:1/latest.json"}, ""));
    ASSERT_TRUE(u.ok()) << u.error();
    auto found = check_in_worker(*u);
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().find("127.0.0.1:1/latest.json"), std::string::npos) << found.error();
    for (const char* hidden : {"p@ss", "ss:word", "loom user"})
        EXPECT_EQ(found.error().find(hidden), std::string::npos) << found.error();
}

}  // namespace
}  // namespace tray_base::updater
