#pragma once
// Real peers for the updater's tests: a test certificate authority made with
// the openssl tool, a loopback HTTPS server, and minisign keys.

#include <sys/types.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base64.hpp"
#include "shell/config.hpp"
#include "temp_directory.hpp"

namespace updater_test {

using TempDir = test_support::TempDir;

// Runs a shell command; its exit status.
int run(const std::string& command);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
using test_support::base64;
// Quotes a path or word for the shell.
std::string sh(const std::string& word);

// The certificate authority every test server's certificate comes from;
// made once per test program.
struct TestCa {
    std::filesystem::path ca_pem;
    std::filesystem::path server_pem;
    std::filesystem::path server_key;
};
const TestCa& test_ca();

class HttpsServer {
public:
    // With `tls` false the server speaks plain HTTP, and url() says "http://".
    explicit HttpsServer(bool tls = true);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& name) const;
    // Serves `bytes` as /name, with an optional route (see https_server.py).
    void serve(const std::string& name, const std::string& bytes,
               const nlohmann::json& route = nullptr) const;
    void route(const std::string& name, const nlohmann::json& route) const;
    // Every request so far: {"path", "headers"}.
    std::vector<nlohmann::json> requests() const;
    // Ends the server process; open connections are cut.
    void stop();

private:
    TempDir root_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool tls_ = true;
};

// A loopback proxy that tunnels every CONNECT to `target_port` on
// 127.0.0.1 (see proxy.py), asking for Basic credentials when `basic`
// ("user:password") is given.
class ProxyServer {
public:
    explicit ProxyServer(int target_port, const std::string& basic = {},
                         const std::vector<std::string>& challenges = {});
    ~ProxyServer();
    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    int port() const { return port_; }
    // Every CONNECT so far: {"target", "authorization", "status"}.
    std::vector<nlohmann::json> connects() const;

private:
    TempDir root_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A minisign key pair made with the minisign tool.
// The trusted comment the release pipeline signs with a release file:
// "fotoloom <version> <platform> release.bin".
std::string release_comment(const std::string& version, const std::string& platform = "linux-x86_64");

class MinisignKey {
public:
    MinisignKey();
    // The base64 of the public key file, as the configuration carries it.
    std::string pubkey_base64() const;
    // The public key file's text.
    std::string pubkey_text() const;
    // Signs the file; the base64 of the signature file, as a manifest carries
    // it. By default as release 1.5.0 for Linux; without a trusted comment
    // minisign writes its own, which names the file as the file system
    // spells it.
    std::string sign(const std::filesystem::path& file, bool legacy = false,
                     const std::optional<std::string>& trusted_comment = release_comment("1.5.0")) const;
    std::filesystem::path signature_path(const std::filesystem::path& file) const;
    // Whether `minisign -V` accepts the signature file text for `file`,
    // with the public key file text given (this key's by default).
    bool minisign_verifies(const std::filesystem::path& file, const std::string& signature_text,
                           const std::optional<std::string>& pubkey_text = std::nullopt) const;
    std::filesystem::path secret_key_path() const { return dir_.path() / "key.sec"; }
    std::filesystem::path public_key_path() const { return dir_.path() / "key.pub"; }

private:
    TempDir dir_;
};

// A configuration record for the updater under test: version, endpoints,
// the key, installing allowed or not, and the test CA trusted.
shell::Config updater_config(const std::string& version, std::vector<std::string> endpoints,
                             const std::string& pubkey, bool install_allowed = true);

}  // namespace updater_test
