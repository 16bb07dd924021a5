// The release pipeline end to end: a key made here, the pipeline run on a
// stand-in release (this test program as the Linux executable, the Windows
// stand-in application when mingw and makensis are present), the result
// served over loopback HTTPS and taken by the updater as an installed build
// of the previous version takes it. The Windows packages are Authenticode-
// signed with a throw-away certificate and a loopback time-stamp server.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "shell/testing/test_shell.hpp"
#include "support/signing_fixtures.hpp"
#include "support/updater_fixtures.hpp"
#include "tray_base/updater/install.hpp"
#include "tray_base/updater/manifest.hpp"
#include "tray_base/updater/signature.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;
using namespace signing_test;
using nlohmann::json;

// Must be newer than the 1.0.2 that Published::config gives the installed build, or the updater
// would find no update. The expected file names spell the version out as well and change with it.
const std::string kVersion = "1.0.3";
const Platform kLinux{"linux", "x86_64"};
const Platform kWindows{"windows", "x86_64"};

const fs::path kSource = FOTOLOOM_SOURCE_DIR;

// Asks the shell, so a tool counts as present when the PATH that run() uses finds it.
bool have(const std::string& tool) { return run("command -v " + tool + " >/dev/null 2>&1") == 0; }

// All five tools or none: a release made here has either both the installer and the MSI package,
// or no Windows files at all.
bool windows_tools() {
    return have("x86_64-w64-mingw32-gcc") && have("x86_64-w64-mingw32-windres") && have("makensis") &&
           have("wixl") && have("msibuild");
}

bool signing_tools() { return windows_tools() && have("osslsigncode") && have("7zz"); }

struct Outcome {
    int status;
    std::string output;
};

// Runs the pipeline with the given arguments (after the environment
// assignments `env`, when given); its status and its output.
Outcome release(const TempDir& scratch, const std::string& args, const std::string& env = "") {
    const fs::path log = scratch.path() / "release.log";
    // The assignments stand in front of the command, so the shell sets them for this run alone.
    // `args` and `env` are pasted in as they are; callers quote their parts with sh(). Both output
    // streams go into one log, where the tests look for messages.
    const int status = run(env + " bash " + sh((kSource / "scripts" / "release").string()) + " " + args +
                           " >" + sh(log) + " 2>&1");
    return {status, read_file(log)};
}

// The update settings as a build of the given endpoint and key records them
// in its executable, as C string text.
std::string update_settings(const std::string& endpoints, const std::string& pubkey_base64) {
    // The doubled backslashes leave a backslash and an n in the result, because the text is pasted
    // into a C string literal. The C compiler makes the line breaks, so the executable holds
    // "endpoints=..." and "pubkey=..." on lines of their own.
    return "FOTOLOOM-UPDATE-SETTINGS\\nendpoints=" + endpoints + "\\npubkey=" + pubkey_base64 + "\\n";
}

// A stand-in Linux executable carrying the given update settings.
fs::path build_linux_standin(const fs::path& dir, const std::string& settings) {
    fs::create_directories(dir);
    // Nothing refers to the array, so without the `used` attribute the optimiser would drop it,
    // and the executable would carry no settings for the pipeline to read.
    write_file(dir / "standin.c", "__attribute__((used)) static const char settings[] = \"" + settings +
                                      "\";\nint main(void) { return 0; }\n");
    if (run("cc -O2 -o " + sh(dir / "fotoloom") + " " + sh(dir / "standin.c")) != 0)
        throw std::runtime_error("building the Linux stand-in failed");
    return dir / "fotoloom";
}

// The stand-in Windows application, built with the version of the release
// and the given update settings.
fs::path build_windows_standin(const fs::path& dir, const std::string& settings) {
    // The change of folder lets Python import the `wine` module from there. Version, target folder
    // and settings follow as argv[1] to argv[3].
    const std::string command = "cd " + sh((kSource / "tests" / "windows-installer").string()) +
                                " && /usr/bin/python3 -c 'import sys, wine; wine.build_standin(sys.argv[1], "
                                "sys.argv[2], sys.argv[3])' " +
                                kVersion + " " + sh(dir) + " " + sh(settings) + " >/dev/null";
    if (run(command) != 0) throw std::runtime_error("building the stand-in failed");
    // Written next to the executable because the callers derive the --loader argument from the
    // executable's folder.
    write_file(dir / "WebView2Loader.dll", "MZ stand-in loader");
    return dir / "fotoloom.exe";
}

// The update settings read back out of an executable, as the pipeline reads
// them: "endpoints=...\npubkey=...\n", or the reader's error.
std::string read_update_settings(const TempDir& scratch, const fs::path& exe) {
    const fs::path out = scratch.path() / "settings.txt";
    // The exit status is ignored on purpose: on failure the reader's error text lands in the same
    // file and shows up in the caller's comparison.
    run("bash " + sh((kSource / "scripts" / "update-settings").string()) + " " + sh(exe) + " >" + sh(out) +
        " 2>&1");
    return read_file(out);
}

// One release, made once for the suite and served over loopback HTTPS.
struct Published {
    // The order of these members matters, since each initialiser uses earlier ones: the endpoint
    // needs the server, the settings need endpoint and key, and the executable needs the settings
    // and the scratch folder.
    TempDir scratch;
    MinisignKey key;
    HttpsServer server;
    fs::path folder;
    // The server has to be up before the release is made, as its address is built into the
    // executables and the manifest. The files themselves are added once the pipeline has finished.
    std::string endpoint = server.url("latest.json");
    std::string settings = update_settings(endpoint, key.pubkey_base64());
    fs::path linux_exe = build_linux_standin(scratch.path() / "linux", settings);
    bool windows = windows_tools();
    Outcome outcome{};

    // `signing`: the pipeline's Authenticode arguments, `env` the environment
    // assignments it runs with.
    explicit Published(const std::string& signing = "", const std::string& env = "") {
        // The base URL is the server's root and each result is served there under its file name,
        // so the URLs written to the manifest lead back to the files.
        std::string args = "--version " + kVersion + " --key " + sh(key.secret_key_path()) + " --pubkey " +
                           sh(key.public_key_path()) + " --endpoints " + sh(endpoint) + " --out " +
                           sh(scratch.path() / "out") + " --base-url " + sh(server.url("")) +
                           " --linux-exe " + sh(linux_exe) + " --notes 'Stand-in release'";
        if (windows) {
            const fs::path exe = build_windows_standin(scratch.path() / "windows", settings);
            args += " --windows-exe " + sh(exe) + " --loader " + sh(exe.parent_path() / "WebView2Loader.dll");
        } else {
            args += " --no-windows";
        }
        outcome = release(scratch, args + signing, env);
        folder = scratch.path() / "out" / kVersion;
        // A failed run is kept, not thrown: the fixtures check the status in SetUp and print the
        // pipeline's output with the failure.
        if (outcome.status != 0) return;
        for (auto& entry : fs::directory_iterator(folder))
            server.serve(entry.path().filename().string(), read_file(entry.path()));
    }

    json manifest() const { return json::parse(read_file(folder / "latest.json")); }
    // An installed 1.0.2 that asks this server for updates. `pubkey` can differ from the release's
    // key, as in the refusal test, and `bundle_type` says how the copy was installed.
    shell::Config config(const std::string& pubkey, const std::string& bundle_type = "unknown") const {
        auto c = updater_config("1.0.2", {server.url("latest.json")}, pubkey);
        c.updater.bundle_type = bundle_type;
        return c;
    }
};

class ReleaseRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { published_ = std::make_unique<Published>(); }
    static void TearDownTestSuite() { published_.reset(); }
    // A fatal failure here keeps the test body from running, so tests may take the published
    // folder for granted.
    void SetUp() override { ASSERT_EQ(published_->outcome.status, 0) << published_->outcome.output; }
    const Published& p() const { return *published_; }

    // The update the given build finds in the published manifest.
    Update found(const Updater& updater) const {
        // The result has three outcomes: an error, a successful check without an update, and an
        // update. The first two fail the test and yield an empty Update, since ASSERT cannot be
        // used in a function that returns a value.
        auto update = check(updater);
        EXPECT_TRUE(update.ok()) << update.error();
        EXPECT_TRUE(update.ok() && update->has_value());
        return update.ok() && update->has_value() ? **update : Update{};
    }

    // What a Windows copy installed by `kind` finds, downloads and verifies:
    // the bytes of `file` from the release, or nothing with the failure said.
    std::optional<std::string> verified_windows_file(const std::string& kind, const std::string& file) const {
        auto updater = create_updater(p().config(p().key.pubkey_base64(), kind), kWindows);
        if (!updater.ok()) {
            ADD_FAILURE() << updater.error();
            return std::nullopt;
        }
        const Update update = found(*updater);
        // For "msi" this shows that the choice follows the kind of installation: the plain
        // windows-x86_64 key names the NSIS installer, so falling back to it would give another
        // URL.
        EXPECT_EQ(update.file.url, p().server.url(file));
        auto bytes = download(*updater, update);
        if (!bytes.ok()) {
            ADD_FAILURE() << bytes.error();
            return std::nullopt;
        }
        // Checks the downloaded bytes against the signature from the manifest, with the public key
        // of the installed build and not the one of the release folder.
        auto verified = verify_signature(*bytes, updater->pubkey, update.file.signature);
        if (!verified.ok()) {
            ADD_FAILURE() << verified.error();
            return std::nullopt;
        }
        return *bytes;
    }

    static std::unique_ptr<Published> published_;
};

std::unique_ptr<Published> ReleaseRoundTrip::published_;

TEST_F(ReleaseRoundTrip, FolderHoldsEachFileWithItsSignatureAndTheManifest) {
    std::vector<std::string> expected = {"fotoloom_1.0.3_linux_x86_64", "fotoloom_1.0.3_linux_x86_64.minisig",
                                         "latest.json"};
    if (p().windows) {
        expected.push_back("Fotoloom_1.0.3_x64-setup.exe");
        expected.push_back("Fotoloom_1.0.3_x64-setup.exe.minisig");
        expected.push_back("Fotoloom_1.0.3_x64.msi");
        expected.push_back("Fotoloom_1.0.3_x64.msi.minisig");
    }
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(p().folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // Only the finished folder is left in the output folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(p().folder.parent_path()), fs::directory_iterator()), 1);
    // The Linux executable is published byte for byte as it was handed in.
    EXPECT_EQ(read_file(p().folder / "fotoloom_1.0.3_linux_x86_64"), read_file(p().linux_exe));

    const json m = p().manifest();
    EXPECT_EQ(m["version"], kVersion);
    EXPECT_EQ(m["notes"], "Stand-in release");
    auto parsed = parse_manifest(m);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_TRUE(parsed->pub_date.has_value());
    // Manifest keys, not files: with Windows there are four entries for three packages, as two
    // keys share the NSIS installer.
    std::map<std::string, std::string> files = {{"linux-x86_64", "fotoloom_1.0.3_linux_x86_64"}};
    if (p().windows) {
        files["windows-x86_64-nsis"] = "Fotoloom_1.0.3_x64-setup.exe";
        // The plain key keeps naming the NSIS installer: released clients
        // look it up.
        files["windows-x86_64"] = "Fotoloom_1.0.3_x64-setup.exe";
        files["windows-x86_64-msi"] = "Fotoloom_1.0.3_x64.msi";
    }
    // The loop below visits only the expected keys; comparing the counts first catches a surplus
    // platform.
    ASSERT_EQ(m["platforms"].size(), files.size());
    for (const auto& [key, name] : files) {
        EXPECT_EQ(m["platforms"][key]["url"], p().server.url(name));
        // The manifest carries the whole text of the .minisig file in base64, comment lines
        // included.
        EXPECT_EQ(m["platforms"][key]["signature"], base64(read_file(p().folder / (name + ".minisig"))));
        // The signature says which version and platform the file is.
        auto signature = parse_signature(read_file(p().folder / (name + ".minisig")));
        ASSERT_TRUE(signature.ok()) << signature.error();
        // The signed comment names the bare platform without the kind of package. The MSI's entry
        // thus reads "fotoloom 1.0.3 windows-x86_64 Fotoloom_1.0.3_x64.msi", though its manifest
        // key ends in "-msi".
        const std::string platform = key.starts_with("linux") ? "linux-x86_64" : "windows-x86_64";
        EXPECT_EQ(signature->trusted_comment, "fotoloom 1.0.3 " + platform + " " + name);
    }
}

TEST_F(ReleaseRoundTrip, LinuxBuildDownloadsVerifiesAndReplacesItsExecutable) {
    auto updater = create_updater(p().config(p().key.pubkey_base64()), kLinux);
    ASSERT_TRUE(updater.ok()) << updater.error();
    const Update update = found(*updater);
    EXPECT_EQ(update.version, kVersion);
    EXPECT_EQ(update.current_version, "1.0.2");

    TempDir installed;
    const fs::path exe = installed.path() / "fotoloom";
    // The literal is in two pieces because a hex escape takes all the hex digits that follow: in
    // one piece, the E of ELF would become part of \x7F.
    write_file(exe,
               "\x7F"
               "ELF the installed 1.0.2");
    shell::testing::TestShell shell;
    shell.set_executable_path(exe);
    auto app = shell.start(shell.builder(), p().config(p().key.pubkey_base64()), {exe.string()});
    // The download goes to a file of its own, and a second call puts it in place of the
    // executable. Each result is asserted separately, so a failure names the step.
    const auto downloaded = hidden_unique_sibling(exe);
    auto result = download_release_in_worker(*updater, update, downloaded);
    ASSERT_TRUE(result.ok()) << result.error();
    auto replaced = replace_executable_file(downloaded, exe);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    // Comparing with the executable that went into the pipeline covers the whole way: packaging,
    // manifest, HTTPS, verification and replacement.
    EXPECT_EQ(read_file(exe), read_file(p().linux_exe));
}

TEST_F(ReleaseRoundTrip, WindowsBuildVerifiesAndHandsTheInstallerOver) {
    if (!p().windows) GTEST_SKIP() << "no mingw-w64 or makensis: no Windows installer in the release";
    const auto bytes = verified_windows_file("nsis", "Fotoloom_1.0.3_x64-setup.exe");
    // Stops here when the helper has returned nothing; it has already recorded the reason.
    ASSERT_TRUE(bytes);

    TempDir temp;
    shell::testing::TestShell shell;
    auto app = shell.start(shell.builder(), p().config(p().key.pubkey_base64(), "nsis"),
                           {"C:\\fotoloom.exe", "--start-minimised"});
    ASSERT_TRUE(install_windows(app, *bytes, {"passive", {}, temp.path(), std::nullopt}).ok());
    auto launches = shell.launches();
    ASSERT_EQ(launches.size(), 1u);
    // Reads the file the launch points to, which shows that the program handed over is the
    // published installer.
    EXPECT_EQ(read_file(launches[0].program), read_file(p().folder / "Fotoloom_1.0.3_x64-setup.exe"));
    // What follows the program name in the running app's arguments is passed on after /ARGS:
    // {"C:\\fotoloom.exe", "--start-minimised"} contributes "--start-minimised" alone.
    EXPECT_EQ(launches[0].args,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--start-minimised"}));
}

TEST_F(ReleaseRoundTrip, MsiInstallationTakesThePackageAndHandsItToMsiexec) {
    if (!p().windows) GTEST_SKIP() << "no mingw-w64, makensis or wixl: no Windows packages in the release";
    const auto bytes = verified_windows_file("msi", "Fotoloom_1.0.3_x64.msi");
    ASSERT_TRUE(bytes);

    TempDir temp;
    shell::testing::TestShell shell;
    auto app = shell.start(shell.builder(), p().config(p().key.pubkey_base64(), "msi"), {"C:\\fotoloom.exe"});
    ASSERT_TRUE(install_windows(app, *bytes, {"passive", {}, temp.path(), std::nullopt}).ok());
    auto launches = shell.launches();
    ASSERT_EQ(launches.size(), 1u);
    // Unlike the NSIS case, the program launched is the system's msiexec, so the downloaded
    // package is found among the arguments.
    EXPECT_EQ(launches[0].program.filename(), "msiexec.exe");
    // Fatal, because the two arguments are indexed next.
    ASSERT_GE(launches[0].args.size(), 2u);
    EXPECT_EQ(launches[0].args[0], "/i");
    std::string package = launches[0].args[1];  // quoted when the path has spaces
    // Drops the first and last character: a quoted path of 20 characters becomes the 18 between
    // the quotes.
    if (package.size() > 1 && package.front() == '"') package = package.substr(1, package.size() - 2);
    EXPECT_EQ(read_file(package), read_file(p().folder / "Fotoloom_1.0.3_x64.msi"));
}

TEST_F(ReleaseRoundTrip, BuildWithAnotherKeyRefusesTheRelease) {
    const MinisignKey other;
    const auto config = p().config(other.pubkey_base64());
    auto updater = create_updater(config, kLinux);
    ASSERT_TRUE(updater.ok()) << updater.error();
    // The update is still found with the foreign key: reading the manifest does not depend on it,
    // and the refusal comes with the download.
    const Update update = found(*updater);

    TempDir installed;
    const fs::path exe = installed.path() / "fotoloom";
    write_file(exe,
               "\x7F"
               "ELF the installed 1.0.2");
    shell::testing::TestShell shell;
    shell.set_executable_path(exe);
    auto app = shell.start(shell.builder(), config, {exe.string()});
    auto result = download_release_in_worker(*updater, update, hidden_unique_sibling(exe));
    ASSERT_FALSE(result.ok());
    // The exact message tells a key mismatch from other failures, such as a broken download. The
    // installed file must then still hold its old content.
    EXPECT_EQ(result.error(), "The signature was created with a different key than the one provided");
    EXPECT_EQ(read_file(exe),
              "\x7F"
              "ELF the installed 1.0.2");
}

TEST_F(ReleaseRoundTrip, PackagedExecutablesCarryTheReleaseUpdateSettings) {
    // Real line breaks here, in contrast to the escaped ones of update_settings: this is the text
    // after compiling and reading back.
    const std::string expected = "endpoints=" + p().endpoint + "\npubkey=" + p().key.pubkey_base64() + "\n";
    EXPECT_EQ(read_update_settings(p().scratch, p().folder / "fotoloom_1.0.3_linux_x86_64"), expected);
    // The skip comes after the Linux check, so that part runs on machines without the Windows
    // tools too.
    if (!p().windows) GTEST_SKIP() << "no mingw-w64 or makensis: no Windows installer in the release";
    // The executable as the installer carries it, wherever in the installer.
    const TempDir unpacked;
    // The `e` command extracts without folders and -r searches the whole installer, so
    // fotoloom.exe lands directly in the target folder wherever it was stored.
    ASSERT_EQ(run("7zz e -y -r -o" + sh(unpacked.path()) + " " +
                  sh(p().folder / "Fotoloom_1.0.3_x64-setup.exe") + " fotoloom.exe >/dev/null"),
              0);
    EXPECT_EQ(read_update_settings(p().scratch, unpacked.path() / "fotoloom.exe"), expected);
}

// Published is built without signing arguments in this suite, and the pipeline must say so openly.
// The signed suite checks the reverse, that the word "unsigned" does not occur.
TEST_F(ReleaseRoundTrip, ReleaseWithoutCertificateSaysItsWindowsPackagesAreUnsigned) {
    if (!p().windows) GTEST_SKIP() << "no mingw-w64 or makensis: no Windows installer in the release";
    EXPECT_NE(p().outcome.output.find("release: the Windows packages are unsigned (no CERT)"),
              std::string::npos)
        << p().outcome.output;
}

// The executable and the uninstaller as the installer carries them, unpacked
// into `into`.
void unpack(const fs::path& installer, const fs::path& into) {
    // Extracts without folders, so both programs lie directly in `into`.
    ASSERT_EQ(
        run("7zz e -y -r -o" + sh(into) + " " + sh(installer) + " fotoloom.exe uninstall.exe >/dev/null"), 0);
}

// One release signed with a throw-away certificate whose password is in the
// environment, time-stamped by a loopback server, with the command lines of
// the tools it runs recorded.
struct SignedPublished {
    // The pipeline runs inside the constructor of `published`, so the certificate, the time-stamp
    // server and the recorder have to be declared, and thus built, before it.
    CodeSigningCert cert{"pass-in-the-environment-only"};
    TimestampServer tsa;
    ToolRecorder tools{{"osslsigncode", "makensis", "openssl", "7zz", "minisign"}};
    // The password goes into the environment assignments and the certificate's path into the
    // arguments; the command-line test relies on that split. The recorder's PATH assignment makes
    // the pipeline pick up the recorded tools.
    Published published{
        " --cert " + sh(cert.pfx()) + " --timestamp-url " + sh(tsa.url()) + " --timestamp-ca " + sh(tsa.ca()),
        "FOTOLOOM_CERT_PASSWORD=" + sh(cert.password()) + " " + tools.path_assignment()};
};

class SignedRelease : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the tools signed_ stays null, and SetUp skips each test before anything
        // dereferences it.
        if (signing_tools()) signed_ = std::make_unique<SignedPublished>();
    }
    static void TearDownTestSuite() { signed_.reset(); }
    void SetUp() override {
        if (!signed_)
            GTEST_SKIP() << "no mingw-w64, makensis, osslsigncode or 7zz: no signed Windows installer";
        ASSERT_EQ(s().published.outcome.status, 0) << s().published.outcome.output;
    }
    const SignedPublished& s() const { return *signed_; }
    fs::path installer() const { return s().published.folder / "Fotoloom_1.0.3_x64-setup.exe"; }

    static std::unique_ptr<SignedPublished> signed_;
};

std::unique_ptr<SignedPublished> SignedRelease::signed_;

TEST_F(SignedRelease, ShippedInstallerExecutableAndUninstallerCarryTimeStampedSignatures) {
    const TempDir unpacked;
    unpack(installer(), unpacked.path());
    // The description is part of each signature. The uninstaller and the application are taken out
    // of the shipped installer, so what is checked is what a user's machine receives.
    const std::vector<std::pair<fs::path, std::string>> files = {
        {installer(), "Fotoloom Setup"},
        {unpacked.path() / "fotoloom.exe", "Fotoloom"},
        {unpacked.path() / "uninstall.exe", "Fotoloom Uninstaller"},
        {s().published.folder / "Fotoloom_1.0.3_x64.msi", "Fotoloom"},
    };
    for (const auto& [file, description] : files) {
        SCOPED_TRACE(file.filename().string());
        const Verdict verdict = verify_authenticode(file, s().cert.pem(), s().tsa.ca());
        // Two separate verdicts: the signature against the throw-away certificate, and its time
        // stamp against the loopback server's own authority.
        EXPECT_TRUE(verdict.verified) << verdict.report;
        EXPECT_TRUE(verdict.timestamp_verified) << verdict.report;
        EXPECT_EQ(verdict.description, description);
    }
    // The update signature is over the signed installer, as it is served.
    EXPECT_TRUE(
        s().published.key.minisign_verifies(installer(), read_file(installer().string() + ".minisig")));
    const std::string& output = s().published.outcome.output;
    EXPECT_NE(
        output.find("release: the Windows executable, uninstaller, installer and package are signed with"),
        std::string::npos)
        << output;
    // Covers the whole output, so a message that even one of the packages was left unsigned fails
    // the test.
    EXPECT_EQ(output.find("unsigned"), std::string::npos) << output;
}

TEST_F(SignedRelease, CertificatePasswordIsOnNoCommandLineNorInTheOutput) {
    const std::string commands = s().tools.command_lines();
    // These two checks first show that the recorder caught the tools at work; without them, the
    // missing password below would prove nothing.
    EXPECT_NE(commands.find("osslsigncode sign"), std::string::npos) << commands;
    EXPECT_NE(commands.find("makensis"), std::string::npos) << commands;
    // The password is a long, distinctive phrase, so a match cannot come about by chance.
    EXPECT_EQ(commands.find(s().cert.password()), std::string::npos) << commands;
    EXPECT_EQ(s().published.outcome.output.find(s().cert.password()), std::string::npos);
}

TEST(ReleaseSigning, RefusesWhatCannotBeSignedAndLeavesNothingBehind) {
    TempDir scratch;
    const MinisignKey key;
    const CodeSigningCert cert{"the-right-one"};
    write_file(scratch.path() / "wrong.txt", "not-the-password\n");
    const std::string endpoint = "https://r.test/latest.json";
    const std::string settings = update_settings(endpoint, key.pubkey_base64());
    const fs::path linux_exe = build_linux_standin(scratch.path() / "linux", settings);
    struct Case {
        std::string args;
        std::string env;
        std::string message;
    };
    const std::string with_cert = " --cert " + sh(cert.pfx());
    const std::string right_password = "FOTOLOOM_CERT_PASSWORD=" + sh(cert.password());
    // The first three cases give a wrong password from a file, a wrong one from the environment,
    // and none. The next two name files that do not exist, and the last asks for time stamps
    // without a certificate. None of them needs the Windows tools.
    std::vector<Case> cases = {
        {with_cert + " --cert-password-file " + sh(scratch.path() / "wrong.txt"), "",
         "cannot open the certificate"},
        {with_cert, "FOTOLOOM_CERT_PASSWORD=not-the-password", "cannot open the certificate"},
        {with_cert, "", "cannot open the certificate"},
        {with_cert + " --cert-password-file " + sh(scratch.path() / "absent.txt"), "", "no password file at"},
        {" --cert " + sh(scratch.path() / "absent.pfx"), "", "no certificate at"},
        {" --timestamp-url http://127.0.0.1:9/", "", "but no CERT"},
    };
    // Null on machines without the signing tools, which then also decides whether the cases that
    // get as far as signing are added.
    const std::unique_ptr<TimestampServer> tsa =
        signing_tools() ? std::make_unique<TimestampServer>() : nullptr;
    std::string windows = " --no-windows";
    if (tsa) {
        const fs::path exe = build_windows_standin(scratch.path() / "windows", settings);
        windows = " --windows-exe " + sh(exe) + " --loader " + sh(exe.parent_path() / "WebView2Loader.dll");
        // These need the right password, since they must get past the certificate to reach the
        // time stamp. The first address is a loopback port on which this test starts no server.
        cases.push_back({with_cert + " --timestamp-url http://127.0.0.1:9/", right_password,
                         "no time stamp from http://127.0.0.1:9/"});
        // An authority neither the system nor TIMESTAMP_CA vouches for.
        cases.push_back({with_cert + " --timestamp-url " + sh(tsa->url()), right_password,
                         "the time stamp of Fotoloom_1.0.3_x64-setup.exe does not verify"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env + c.args);
        // All cases share one output folder. That works because each must leave it absent or
        // empty, and a leftover fails at the case that made it.
        const fs::path out = scratch.path() / "out";
        const auto outcome =
            release(scratch,
                    "--version " + kVersion + " --key " + sh(key.secret_key_path()) + " --pubkey " +
                        sh(key.public_key_path()) + " --endpoints " + sh(endpoint) + " --out " + sh(out) +
                        " --base-url https://r.test/x --linux-exe " + sh(linux_exe) + windows + c.args,
                    c.env);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
        // The real certificate's password must not show up in any of the outputs, whichever case
        // failed.
        EXPECT_EQ(outcome.output.find(cert.password()), std::string::npos);
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
}

TEST(ReleasePipeline, RefusesBadInputsAndLeavesNothingBehind) {
    TempDir scratch;
    const MinisignKey key;
    const MinisignKey other;
    // Has the shape of a key file, a comment line and then base64, so the refusal has to come from
    // the content.
    write_file(scratch.path() / "garbage.key", "untrusted comment: not a key\nbm90IGEga2V5\n");
    const std::string endpoint = "https://r.test/latest.json";
    // The faultless executable. The others depart from it in one point each, the endpoint or the
    // key, so that a refusal can be put down to that point.
    const fs::path good =
        build_linux_standin(scratch.path() / "good", update_settings(endpoint, key.pubkey_base64()));
    // Executables that would never find the release's updates.
    const fs::path loopback = build_linux_standin(
        scratch.path() / "loopback",
        update_settings("https://127.0.0.1:9/releases/latest/download/latest.json", key.pubkey_base64()));
    const fs::path other_key =
        build_linux_standin(scratch.path() / "other-key", update_settings(endpoint, other.pubkey_base64()));
    // The link resolves to this test program: a genuine executable, but not one built with update
    // settings for the pipeline to read.
    const fs::path no_settings = fs::read_symlink("/proc/self/exe");
    struct Case {
        std::string version;
        fs::path key;
        std::string exe_args;
        std::string message;
    };
    const std::string linux_exe = " --no-windows --linux-exe ";
    // One input is wrong in each case. In the fourth, for example, the secret key is a valid one
    // but belongs to another pair than the --pubkey the loop passes; "1.0" lacks the third number
    // a semantic version needs.
    std::vector<Case> cases = {
        {kVersion, scratch.path() / "absent.key", linux_exe + sh(good), "no secret key at"},
        {kVersion, key.public_key_path(), linux_exe + sh(good),
         "is a minisign public key; KEY must be the secret key"},
        {kVersion, scratch.path() / "garbage.key", linux_exe + sh(good), "is not a minisign secret key"},
        {kVersion, other.secret_key_path(), linux_exe + sh(good), "does not verify against the public key"},
        {"1.0", key.secret_key_path(), linux_exe + sh(good), "is not a semantic version"},
        {kVersion, key.secret_key_path(), linux_exe + sh(loopback),
         "checks for updates at https://127.0.0.1:9/releases/latest/download/latest.json, not at " +
             endpoint},
        {kVersion, key.secret_key_path(), linux_exe + sh(other_key), "trusts another update key than"},
        {kVersion, key.secret_key_path(), linux_exe + sh(no_settings), "carries no readable update settings"},
    };
    // Here the Linux executable is good and the Windows one has the other endpoint, so the
    // expected message, which names fotoloom.exe, shows that both are examined.
    if (windows_tools()) {
        const fs::path exe = build_windows_standin(
            scratch.path() / "windows",
            update_settings("https://127.0.0.1:9/releases/latest/download/latest.json", key.pubkey_base64()));
        cases.push_back({kVersion, key.secret_key_path(),
                         " --linux-exe " + sh(good) + " --windows-exe " + sh(exe) + " --loader " +
                             sh(exe.parent_path() / "WebView2Loader.dll"),
                         "fotoloom.exe checks for updates at https://127.0.0.1:9/"});
    }
    // Skips the comment line and takes 40 characters of the key text itself: enough to recognise
    // the secret in the output, even if only its beginning were printed.
    const std::string secret_line = [&] {
        std::string text = read_file(key.secret_key_path());
        return text.substr(text.find('\n') + 1, 40);
    }();
    for (const auto& c : cases) {
        // Names the key, version and executable in a failure message, as the cases share the
        // assertions below.
        SCOPED_TRACE(c.key.string() + " " + c.version + c.exe_args);
        const fs::path out = scratch.path() / "out";
        const auto outcome =
            release(scratch, "--version " + c.version + " --key " + sh(c.key) + " --pubkey " +
                                 sh(key.public_key_path()) + " --endpoints " + sh(endpoint) + " --out " +
                                 sh(out) + " --base-url https://r.test/x" + c.exe_args);
        EXPECT_NE(outcome.status, 0);
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
        // Checked in every case, including those where the pipeline was given this very key and
        // stopped later for another reason.
        EXPECT_EQ(outcome.output.find(secret_line), std::string::npos);
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
}

}  // namespace
}  // namespace tray_base::updater
