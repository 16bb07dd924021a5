/*
 * Makes the signing side of a release test by shelling out to real tools and keeping their files
 * in a temporary directory per fixture. A test signs with the certificate's .pfx and password
 * file, may put the recorder's directory first on PATH to log the tool calls, and then passes the
 * signed file and both authority certificates to verify_authenticode. The fixtures share no state;
 * the logs are read back from disk at each call.
 */
#include "signing_fixtures.hpp"

#include <sstream>
#include <stdexcept>

#include "python_peer.hpp"

namespace signing_test {

namespace fs = std::filesystem;
using updater_test::read_file;
using updater_test::run;
using updater_test::sh;
using updater_test::write_file;

CodeSigningCert::CodeSigningCert(std::string password) : password_(std::move(password)) {
    const fs::path key = dir_.path() / "signer.key";
    write_file(password_file(), password_ + "\n");
    const std::string q = " >/dev/null 2>&1";
    // -nodes leaves the key unencrypted on disk, so the export below can read it without a prompt.
    int rc = run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + sh(key) + " -out " + sh(pem()) +
                 " -days 2 -subj '/CN=Fotoloom Test Signer'" +
                 " -addext keyUsage=critical,digitalSignature -addext extendedKeyUsage=codeSigning" + q);
    // The |= keeps a failure of the first command even when this one succeeds. OpenSSL takes just
    // the first line of a file: password source, so the newline written above is not part of the
    // password.
    rc |= run("openssl pkcs12 -export -in " + sh(pem()) + " -inkey " + sh(key) + " -out " + sh(pfx()) +
              " -passout file:" + sh(password_file()) + q);
    // Done before the check, so the bare key is removed on failure too.
    fs::remove(key);
    if (rc != 0) throw std::runtime_error("openssl could not make the code-signing certificate");
}

TimestampServer::TimestampServer() {
    pid_ = test_support::start_python_peer(
        fs::path(FOTOLOOM_SOURCE_DIR) / "tests/release/timestamp_server.py", {dir_.path().string()}, port_);
}

TimestampServer::~TimestampServer() { test_support::stop_python_peer(pid_); }

int TimestampServer::queries() const {
    std::istringstream lines(read_file(dir_.path() / "queries.log"));
    int n = 0;
    for (std::string line; std::getline(lines, line);) ++n;
    return n;
}

ToolRecorder::ToolRecorder(const std::vector<std::string>& tools) {
    for (const auto& tool : tools) {
        const fs::path real = dir_.path() / (tool + ".real");
        // A tool that is not found gets no wrapper, so its name still resolves through the rest of
        // PATH.
        if (run("command -v " + sh(tool) + " >" + sh(real)) != 0) continue;
        const std::string found = read_file(real);
        const fs::path wrapper = dir_.path() / tool;
        // $* joins the arguments with spaces, so the log does not show where an argument
        // containing a space begins or ends. The wrapper execs the path found before PATH was
        // changed, since the bare name would find the wrapper again, and exec hands the real
        // tool's exit status to the caller.
        write_file(wrapper, "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >>" + sh(dir_.path() / "commands.log") +
                                "\nexec " + sh(found.substr(0, found.find('\n'))) + " \"$@\"\n");
        fs::permissions(wrapper, fs::perms::owner_all);
    }
}

std::string ToolRecorder::path_assignment() const { return "PATH=" + sh(dir_.path()) + ":\"$PATH\""; }

std::string ToolRecorder::command_lines() const { return read_file(dir_.path() / "commands.log"); }

Verdict verify_authenticode(const fs::path& file, const fs::path& signer_pem, const fs::path& tsa_pem) {
    const fs::path out = file.string() + ".verdict";
    const int rc = run("osslsigncode verify -in " + sh(file) + " -CAfile " + sh(signer_pem) +
                       " -TSA-CAfile " + sh(tsa_pem) + " >" + sh(out) + " 2>&1");
    Verdict v;
    v.report = read_file(out);
    fs::remove(out);
    v.verified = rc == 0;
    // The leading newline ties the match to the start of a line, so the same words further along a
    // line do not count.
    v.timestamp_verified =
        v.report.find("\nTimestamp Server Signature verification: ok") != std::string::npos;
    const std::string label = "Text description: ";
    if (const auto at = v.report.find(label); at != std::string::npos) {
        const auto from = at + label.size();
        // If no newline follows, npos - from is still larger than what remains, and substr stops
        // at the end of the report.
        v.description = v.report.substr(from, v.report.find('\n', from) - from);
    }
    return v;
}

}  // namespace signing_test
