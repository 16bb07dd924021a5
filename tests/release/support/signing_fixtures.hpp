#pragma once
// Real peers for the Authenticode signing of a release: a throw-away
// code-signing certificate made with openssl, a loopback time-stamp server,
// and osslsigncode's verdict on a signed file.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/updater_fixtures.hpp"

namespace signing_test {

// A self-signed code-signing certificate and its key in a .pfx protected by
// a password, with the certificate alone as PEM (what a verifier trusts).
class CodeSigningCert {
public:
    explicit CodeSigningCert(std::string password);
    std::filesystem::path pfx() const { return dir_.path() / "signer.pfx"; }
    std::filesystem::path pem() const { return dir_.path() / "signer.pem"; }
    std::filesystem::path password_file() const { return dir_.path() / "password.txt"; }
    const std::string& password() const { return password_; }

private:
    updater_test::TempDir dir_;
    std::string password_;
};

// An RFC 3161 time-stamp server on 127.0.0.1 with an authority of its own
// (timestamp_server.py).
class TimestampServer {
public:
    TimestampServer();
    ~TimestampServer();
    TimestampServer(const TimestampServer&) = delete;
    TimestampServer& operator=(const TimestampServer&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The authority's certificate, which the system does not know.
    std::filesystem::path ca() const { return dir_.path() / "tsa.pem"; }
    // How many time-stamp queries it has answered.
    int queries() const;

private:
    updater_test::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Stand-ins of the given tools, first on PATH, that record each command
// line and run the real tool.
class ToolRecorder {
public:
    explicit ToolRecorder(const std::vector<std::string>& tools);
    // "PATH=...": the environment assignment that puts them first.
    std::string path_assignment() const;
    // Every recorded command line, one a line.
    std::string command_lines() const;

private:
    updater_test::TempDir dir_;
};

// What `osslsigncode verify` says of a file, trusting the given signer and
// time-stamp authority certificates.
struct Verdict {
    bool verified = false;
    bool timestamp_verified = false;
    std::string description;  // the program name the signature gives
    std::string report;
};
Verdict verify_authenticode(const std::filesystem::path& file, const std::filesystem::path& signer_pem,
                            const std::filesystem::path& tsa_pem);

}  // namespace signing_test
