/*
 * Builds the peers of the updater tests from real tools: shell commands make a certificate
 * authority and minisign keys, and Python child processes act as HTTPS server and proxy. Tests and
 * servers share files in a temporary folder: serve() and route() write what the server hands out,
 * while requests() and connects() parse the logs kept there. The authority is made on first use,
 * and updater_config() trusts the same one that signs the HttpsServer certificate. On Windows only
 * the file helpers and sh() are compiled.
 */
#include "updater_fixtures.hpp"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef _WIN32
#include "python_peer.hpp"
#endif

namespace updater_test {

namespace fs = std::filesystem;

#ifndef _WIN32
// The peers below are Linux programs (openssl, minisign, python3).
int run(const std::string& command) {
    // std::system returns a wait status, not the exit code: a command that exits with 3 gives 768
    // on Linux, which WEXITSTATUS turns back into 3. A shell ended by a signal gives -1, so
    // callers that compare with 0 see a failure.
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

// A file that cannot be opened reads as an empty string, without an error. json_lines() relies on
// this to give an empty list while a server has logged nothing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Replaces the whole file. The parent folder must exist, otherwise nothing is written and nothing
// is reported.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Single quotes keep the shell from expanding anything; a quote inside closes the string, adds an
// escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string sh(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += (c == '\'') ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

#ifndef _WIN32
const TestCa& test_ca() {
    // Static like the record below, because the paths in it point into this folder for the rest of
    // the program.
    static TempDir dir;
    static const TestCa ca = [] {
        const fs::path d = dir.path();
        TestCa c{d / "ca.pem", d / "server.pem", d / "server.key"};
        write_file(d / "server.ext",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                   "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string q = " 2>/dev/null";
        // The steps depend on each other: the last one signs server.csr with ca.key, so both must
        // exist by then. The exit codes are joined with |=, so one failure among them, as in 0 | 1
        // | 0, is enough to throw. With -nodes the keys have no passphrase to prompt for.
        int rc = run(
            "openssl req -x509" + ec + " -keyout " + sh(d / "ca.key") + " -out " + sh(c.ca_pem) +
            " -days 2 -subj '/CN=Updater Test CA'" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" + q);
        rc |= run("openssl req" + ec + " -keyout " + sh(c.server_key) + " -out " + sh(d / "server.csr") +
                  " -subj /CN=127.0.0.1" + q);
        rc |= run("openssl x509 -req -in " + sh(d / "server.csr") + " -CA " + sh(c.ca_pem) + " -CAkey " +
                  sh(d / "ca.key") + " -CAcreateserial -days 2 -out " + sh(c.server_pem) + " -extfile " +
                  sh(d / "server.ext") + q);
        if (rc != 0) throw std::runtime_error("openssl could not make the test CA");
        return c;
    }();
    return ca;
}

namespace {

// Starts a Python peer of this folder with `args`.
pid_t start_peer(const std::string& script_name, const std::vector<std::string>& args, int& port) {
    return test_support::start_python_peer(
        fs::path(FOTOLOOM_SOURCE_DIR) / "tests/updater/support" / script_name, args, port);
}

// Runs twice on the same pid_ when a test calls HttpsServer::stop() itself, since the destructor
// calls it again.
void stop_peer(pid_t& pid) { test_support::stop_python_peer(pid); }

// Expects one JSON document on each line; a line that does not parse throws.
std::vector<nlohmann::json> json_lines(const fs::path& path) {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

}  // namespace

HttpsServer::HttpsServer(bool tls) : tls_(tls) {
    const auto& ca = test_ca();
    std::vector<std::string> args = {root_.path(), ca.server_pem, ca.server_key};
    if (!tls) args.push_back("plain");
    pid_ = start_peer("https_server.py", args, port_);
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() { stop_peer(pid_); }

std::string HttpsServer::url(const std::string& name) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + "/" + name;
}

// A name may contain folders: "a/b.bin" first creates "a" under the root. A null route leaves a
// route file from an earlier call in place.
void HttpsServer::serve(const std::string& name, const std::string& bytes,
                        const nlohmann::json& route_) const {
    fs::create_directories((root_.path() / name).parent_path());
    write_file(root_.path() / name, bytes);
    if (!route_.is_null()) route(name, route_);
}

// The route lies beside the content, so "latest.json" gets "latest.json.route.json". No folder is
// created here, so a nested name needs its folder to exist already.
void HttpsServer::route(const std::string& name, const nlohmann::json& route_) const {
    write_file(root_.path() / (name + ".route.json"), route_.dump());
}

std::vector<nlohmann::json> HttpsServer::requests() const {
    return json_lines(root_.path() / "requests.log");
}

ProxyServer::ProxyServer(int target_port, const std::string& basic,
                         const std::vector<std::string>& challenges) {
    std::vector<std::string> args = {root_.path() / "connects.log", std::to_string(target_port)};
    // Each challenge gets its own option, so two of them become --challenge A --challenge B.
    if (!basic.empty()) args.insert(args.end(), {"--basic", basic});
    for (const auto& c : challenges) args.insert(args.end(), {"--challenge", c});
    pid_ = start_peer("proxy.py", args, port_);
}

ProxyServer::~ProxyServer() { stop_peer(pid_); }

std::vector<nlohmann::json> ProxyServer::connects() const {
    return json_lines(root_.path() / "connects.log");
}

std::string release_comment(const std::string& version, const std::string& platform) {
    return "fotoloom " + version + " " + platform + " release.bin";
}

MinisignKey::MinisignKey() {
    // -W makes a secret key without a password, so neither this call nor sign() stops at a prompt.
    if (run("minisign -G -W -p " + sh(public_key_path()) + " -s " + sh(secret_key_path()) +
            " >/dev/null 2>&1") != 0)
        throw std::runtime_error("minisign -G failed");
}

std::string MinisignKey::pubkey_base64() const { return base64(pubkey_text()); }

std::string MinisignKey::pubkey_text() const { return read_file(public_key_path()); }

// The signature and key go to fixed names in this key's folder, overwritten by each call. Any
// nonzero exit counts as a refusal, also when minisign could not run at all.
bool MinisignKey::minisign_verifies(const fs::path& file, const std::string& signature_text,
                                    const std::optional<std::string>& pubkey_text) const {
    const auto sig = dir_.path() / "checked.minisig";
    const auto pub = dir_.path() / "checked.pub";
    write_file(sig, signature_text);
    write_file(pub, pubkey_text.value_or(this->pubkey_text()));
    return run("minisign -V -q -p " + sh(pub) + " -m " + sh(file) + " -x " + sh(sig) + " >/dev/null 2>&1") ==
           0;
}

// Built from the file name alone, so files of the same name in different folders share one
// signature file and the later signing replaces the earlier.
fs::path MinisignKey::signature_path(const fs::path& file) const {
    return dir_.path() / (file.filename().string() + ".minisig");
}

std::string MinisignKey::sign(const fs::path& file, bool legacy,
                              const std::optional<std::string>& trusted_comment) const {
    const auto sig = signature_path(file);
    const std::string command = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " +
                                sh(secret_key_path()) + " -m " + sh(file) + " -x " + sh(sig) +
                                (trusted_comment ? " -t " + sh(*trusted_comment) : "") + " >/dev/null 2>&1";
    if (run(command) != 0) throw std::runtime_error("minisign -S failed");
    return base64(read_file(sig));
}

shell::Config updater_config(const std::string& version, std::vector<std::string> endpoints,
                             const std::string& pubkey, bool install_allowed) {
    shell::Config config;
    config.product_name = "Fotoloom";
    config.version = version;
    config.identifier = "io.example.updater-test";
    config.updater.endpoints = std::move(endpoints);
    config.updater.pubkey = pubkey;
    config.updater.install_allowed = install_allowed;
    config.updater.extra_ca_file = test_ca().ca_pem.string();
    return config;
}

#endif

}  // namespace updater_test
