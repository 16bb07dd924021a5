// The release pipeline end to end: a key made here, the pipeline run on a
// stand-in release (this test program as the Linux executable, the Windows
// stand-in application when mingw and makensis are present), the result
// served over loopback HTTPS and taken by the updater as an installed build
// of the previous version takes it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "shell/testing/test_shell.hpp"
#include "support/updater_fixtures.hpp"
#include "tray_base/updater/install.hpp"
#include "tray_base/updater/manifest.hpp"
#include "tray_base/updater/signature.hpp"
#include "tray_base/updater/updater.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;
using nlohmann::json;

// The tests below spell this version out in file names, so a change here has to be made there too.
// It must stay above the "1.0.2" of the installed build, or no update would be found.
const std::string kVersion = "1.0.3";
const Platform kLinux{"linux", "x86_64"};
const Platform kWindows{"windows", "x86_64"};

const fs::path kSource = FOTOLOOM_SOURCE_DIR;

// "command -v" is a shell builtin that exits with 0 when the tool is found. The name goes in
// unquoted, so it has to be a plain word.
bool have(const std::string& tool) { return run("command -v " + tool + " >/dev/null 2>&1") == 0; }

bool windows_tools() {
    return have("x86_64-w64-mingw32-gcc") && have("x86_64-w64-mingw32-windres") && have("makensis");
}

struct Outcome {
    int status;
    std::string output;
};

// Runs the pipeline with the given arguments; its status and its output.
Outcome release(const TempDir& scratch, const std::string& args) {
    // Each call overwrites the same log, so the output is read back before the next run can
    // replace it.
    const fs::path log = scratch.path() / "release.log";
    // The args go into the shell line as they are: callers quote each path and value with sh()
    // themselves. Both output streams land in the log, so an error message can be searched for in
    // the outcome.
    const int status =
        run("bash " + sh((kSource / "scripts" / "release").string()) + " " + args + " >" + sh(log) + " 2>&1");
    return {status, read_file(log)};
}

// The update settings as a build of the given endpoint and key records them
// in its executable, as C string text.
std::string update_settings(const std::string& endpoints, const std::string& pubkey_base64) {
    // The doubled backslashes leave a backslash and an "n" in the result, not a line break,
    // because the text is pasted into a C string literal. The C compiler turns them into newlines,
    // so the executable holds "endpoints=E", a line break, "pubkey=K" and a line break.
    return "FOTOLOOM-UPDATE-SETTINGS\\nendpoints=" + endpoints + "\\npubkey=" + pubkey_base64 + "\\n";
}

// A stand-in Linux executable carrying the given update settings.
fs::path build_linux_standin(const fs::path& dir, const std::string& settings) {
    fs::create_directories(dir);
    // Nothing in the program refers to the array, so without the attribute the optimiser could
    // drop it and the executable would carry no settings.
    write_file(dir / "standin.c", "__attribute__((used)) static const char settings[] = \"" + settings +
                                      "\";\nint main(void) { return 0; }\n");
    if (run("cc -O2 -o " + sh(dir / "fotoloom") + " " + sh(dir / "standin.c")) != 0)
        throw std::runtime_error("building the Linux stand-in failed");
    return dir / "fotoloom";
}

// The stand-in Windows application, built with the version of the release
// and the given update settings.
fs::path build_windows_standin(const fs::path& dir, const std::string& settings) {
    // Runs inside the folder of the wine module so that Python can import it. The values travel as
    // program arguments, not as Python source, so quoting for the shell is enough and the
    // backslashes in the settings arrive unchanged.
    const std::string command = "cd " + sh((kSource / "tests" / "windows-installer").string()) +
                                " && /usr/bin/python3 -c 'import sys, wine; wine.build_standin(sys.argv[1], "
                                "sys.argv[2], sys.argv[3])' " +
                                kVersion + " " + sh(dir) + " " + sh(settings) + " >/dev/null";
    if (run(command) != 0) throw std::runtime_error("building the stand-in failed");
    // The pipeline is given a loader file beside the executable; a short placeholder takes its
    // place here.
    write_file(dir / "WebView2Loader.dll", "MZ stand-in loader");
    return dir / "fotoloom.exe";
}

// The update settings read back out of an executable, as the pipeline reads
// them: "endpoints=...\npubkey=...\n", or the reader's error.
std::string read_update_settings(const TempDir& scratch, const fs::path& exe) {
    const fs::path out = scratch.path() / "settings.txt";
    // The exit status is not looked at: an error message ends up in the same file, and the
    // comparison in the test then fails and shows it.
    run("bash " + sh((kSource / "scripts" / "update-settings").string()) + " " + sh(exe) + " >" + sh(out) +
        " 2>&1");
    return read_file(out);
}

// One release, made once for the suite and served over loopback HTTPS.
struct Published {
    // The members initialise in the order they are declared, and the later ones use the earlier:
    // the endpoint needs the server's address, the settings need the endpoint and the key, and the
    // executable needs the settings and the scratch folder. Reordering them would read members not
    // yet constructed.
    TempDir scratch;
    MinisignKey key;
    HttpsServer server;
    fs::path folder;
    std::string endpoint = server.url("latest.json");
    std::string settings = update_settings(endpoint, key.pubkey_base64());
    fs::path linux_exe = build_linux_standin(scratch.path() / "linux", settings);
    bool windows = windows_tools();
    Outcome outcome{};

    // Runs the pipeline once and then serves its files. A failed run is kept in outcome for SetUp
    // to report, and nothing is served.
    Published() {
        std::string args = "--version " + kVersion + " --key " + sh(key.secret_key_path()) + " --pubkey " +
                           sh(key.public_key_path()) + " --endpoints " + sh(endpoint) + " --out " +
                           sh(scratch.path() / "out") + " --base-url " + sh(server.url("")) + " --linux-exe " +
                           sh(linux_exe) + " --notes 'Stand-in release'";
        if (windows) {
            const fs::path exe = build_windows_standin(scratch.path() / "windows", settings);
            args += " --windows-exe " + sh(exe) + " --loader " + sh(exe.parent_path() / "WebView2Loader.dll");
        } else {
            args += " --no-windows";
        }
        outcome = release(scratch, args);
        folder = scratch.path() / "out" / kVersion;
        // The release folder may not exist after a failure, and iterating over it would throw
        // before the pipeline's output could be shown.
        if (outcome.status != 0) return;
        // Each file is served under its own name, which is where the manifest's addresses, made
        // from the base URL, point.
        for (auto& entry : fs::directory_iterator(folder))
            server.serve(entry.path().filename().string(), read_file(entry.path()));
    }

    json manifest() const { return json::parse(read_file(folder / "latest.json")); }
    // The settings of an installed 1.0.2. The key is a parameter so that a test can pose as a
    // build that trusts another one, and the bundle type lets the Windows test present itself as
    // an "nsis" installation.
    shell::Config config(const std::string& pubkey, const std::string& bundle_type = "unknown") const {
        auto c = updater_config("1.0.2", {server.url("latest.json")}, pubkey);
        c.updater.bundle_type = bundle_type;
        return c;
    }
};

// Building and running the pipeline is slow, so the tests share one release and reach it through a
// const reference. They write their own installations into separate temporary folders.
class ReleaseRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() { published_ = std::make_unique<Published>(); }
    static void TearDownTestSuite() { published_.reset(); }
    // Repeats the pipeline's outcome for each test, so a failed release stops it before its body
    // and prints the log.
    void SetUp() override { ASSERT_EQ(published_->outcome.status, 0) << published_->outcome.output; }
    const Published& p() const { return *published_; }

    // The update the given build finds in the published manifest.
    Update found(const Updater& updater) const {
        // The result holds an optional: an error and "no update" are two different failures, hence
        // two expectations. They are not fatal, because a function that returns a value cannot use
        // ASSERT, so an empty Update is returned instead.
        auto update = check(updater);
        EXPECT_TRUE(update.ok()) << update.error();
        EXPECT_TRUE(update.ok() && update->has_value());
        return update.ok() && update->has_value() ? **update : Update{};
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
    }
    std::vector<std::string> names;
    // Directory order is unspecified, so both lists are sorted. Comparing them whole also catches
    // a file that should not be there.
    for (auto& e : fs::directory_iterator(p().folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // Only the finished folder is left in the output folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(p().folder.parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file(p().folder / "fotoloom_1.0.3_linux_x86_64"), read_file(p().linux_exe));

    const json m = p().manifest();
    EXPECT_EQ(m["version"], kVersion);
    EXPECT_EQ(m["notes"], "Stand-in release");
    // Uses the updater's own parser, so the manifest is checked by the code that will read it, not
    // just field by field.
    auto parsed = parse_manifest(m);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_TRUE(parsed->pub_date.has_value());
    // Maps each platform key to its file. Both Windows keys name the same installer, so with
    // Windows there are three entries for two files.
    std::map<std::string, std::string> files = {{"linux-x86_64", "fotoloom_1.0.3_linux_x86_64"}};
    if (p().windows) {
        files["windows-x86_64-nsis"] = "Fotoloom_1.0.3_x64-setup.exe";
        files["windows-x86_64"] = "Fotoloom_1.0.3_x64-setup.exe";
    }
    // Equal counts, together with a match for each expected key below, leave no room for a
    // platform that was not expected.
    ASSERT_EQ(m["platforms"].size(), files.size());
    for (const auto& [key, name] : files) {
        EXPECT_EQ(m["platforms"][key]["url"], p().server.url(name));
        // The manifest carries the whole .minisig file in base64, not its address, so the updater
        // needs no second download to verify.
        EXPECT_EQ(m["platforms"][key]["signature"], base64(read_file(p().folder / (name + ".minisig"))));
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
    // The literal is split because a hex escape takes in all hex digits that follow: in "\x7FELF"
    // the "E" would become part of the escape.
    write_file(exe,
               "\x7F"
               "ELF the installed 1.0.2");
    shell::testing::TestShell shell;
    // Makes the temporary file the running executable in the shell's eyes, so the install replaces
    // that and not the test program.
    shell.set_executable_path(exe);
    auto app = shell.start(shell.builder(), p().config(p().key.pubkey_base64()), {exe.string()});
    auto result = download_and_install(app, *updater, update);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, Installed::restart_needed);
    EXPECT_EQ(read_file(exe), read_file(p().linux_exe));
}

TEST_F(ReleaseRoundTrip, WindowsBuildVerifiesAndHandsTheInstallerOver) {
    if (!p().windows) GTEST_SKIP() << "no mingw-w64 or makensis: no Windows installer in the release";
    auto updater = create_updater(p().config(p().key.pubkey_base64(), "nsis"), kWindows);
    ASSERT_TRUE(updater.ok()) << updater.error();
    const Update update = found(*updater);
    EXPECT_EQ(update.file.url, p().server.url("Fotoloom_1.0.3_x64-setup.exe"));

    // Download, verification and installation are called one by one here, while the Linux test
    // goes through download_and_install. Each step can thus fail with its own message.
    auto bytes = download(*updater, update);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto verified = verify_signature(*bytes, updater->pubkey, update.file.signature);
    ASSERT_TRUE(verified.ok()) << verified.error();

    TempDir temp;
    shell::testing::TestShell shell;
    // The first argument is the program and the second an option of the user's, which has to come
    // back at the end of the installer's arguments.
    auto app = shell.start(shell.builder(), p().config(p().key.pubkey_base64(), "nsis"),
                           {"C:\\fotoloom.exe", "--start-minimised"});
    ASSERT_TRUE(install_windows(app, *bytes, {"passive", {}, temp.path(), std::nullopt}).ok());
    auto launches = shell.launches();
    // Fatal, because the checks below index the first launch.
    ASSERT_EQ(launches.size(), 1u);
    // Compares the launched program with the published installer by content, since the path it was
    // written to is chosen during the install.
    EXPECT_EQ(read_file(launches[0].program), read_file(p().folder / "Fotoloom_1.0.3_x64-setup.exe"));
    // The program's own path is left out of what follows /ARGS; just the option after it is passed
    // on.
    EXPECT_EQ(launches[0].args,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--start-minimised"}));
}

TEST_F(ReleaseRoundTrip, BuildWithAnotherKeyRefusesTheRelease) {
    const MinisignKey other;
    const auto config = p().config(other.pubkey_base64());
    auto updater = create_updater(config, kLinux);
    ASSERT_TRUE(updater.ok()) << updater.error();
    // The check still finds the update, as it does not compare keys. The refusal comes later, in
    // download_and_install, once the file is verified.
    const Update update = found(*updater);

    TempDir installed;
    const fs::path exe = installed.path() / "fotoloom";
    write_file(exe,
               "\x7F"
               "ELF the installed 1.0.2");
    shell::testing::TestShell shell;
    shell.set_executable_path(exe);
    auto app = shell.start(shell.builder(), config, {exe.string()});
    auto result = download_and_install(app, *updater, update);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "The signature was created with a different key than the one provided");
    // The installed file must be unchanged byte for byte: a refused update may not leave it
    // replaced or half written.
    EXPECT_EQ(read_file(exe),
              "\x7F"
              "ELF the installed 1.0.2");
}

TEST_F(ReleaseRoundTrip, PackagedExecutablesCarryTheReleaseUpdateSettings) {
    // Real line breaks here, unlike in update_settings, because the compiler has already turned
    // the escapes into newlines inside the executable.
    const std::string expected = "endpoints=" + p().endpoint + "\npubkey=" + p().key.pubkey_base64() + "\n";
    EXPECT_EQ(read_update_settings(p().scratch, p().folder / "fotoloom_1.0.3_linux_x86_64"), expected);
    if (!p().windows) GTEST_SKIP() << "no mingw-w64 or makensis: no Windows installer in the release";
    // The executable as the installer carries it, wherever in the installer.
    const TempDir unpacked;
    // Unpacks without the stored folders, so the executable lands directly in the target folder.
    // The -o option takes its folder with no space between.
    ASSERT_EQ(run("7zz e -y -r -o" + sh(unpacked.path()) + " " +
                  sh(p().folder / "Fotoloom_1.0.3_x64-setup.exe") + " fotoloom.exe >/dev/null"),
              0);
    EXPECT_EQ(read_update_settings(p().scratch, unpacked.path() / "fotoloom.exe"), expected);
}

// Outside the fixture on purpose of its inputs: it makes its own keys and executables and does not
// need the published release to exist.
TEST(ReleasePipeline, RefusesBadInputsAndLeavesNothingBehind) {
    TempDir scratch;
    const MinisignKey key;
    const MinisignKey other;
    // Has the shape of a key file, a comment line and a line of data, so it is refused for its
    // content and not because it is absent or empty.
    write_file(scratch.path() / "garbage.key", "untrusted comment: not a key\nbm90IGEga2V5\n");
    const std::string endpoint = "https://r.test/latest.json";
    // Its settings agree with the endpoint and key passed to the pipeline, so in the cases that
    // use it the refusal must come from the other input.
    const fs::path good = build_linux_standin(scratch.path() / "good", update_settings(endpoint, key.pubkey_base64()));
    // Executables that would never find the release's updates.
    const fs::path loopback = build_linux_standin(
        scratch.path() / "loopback",
        update_settings("https://127.0.0.1:9/releases/latest/download/latest.json", key.pubkey_base64()));
    const fs::path other_key =
        build_linux_standin(scratch.path() / "other-key", update_settings(endpoint, other.pubkey_base64()));
    // The path of this running test program, an existing executable that was not built from
    // update_settings.
    const fs::path no_settings = fs::read_symlink("/proc/self/exe");
    // exe_args is appended to the command as it stands, hence its leading space and quoted paths.
    // message is a part of the expected output, not all of it.
    struct Case {
        std::string version;
        fs::path key;
        std::string exe_args;
        std::string message;
    };
    const std::string linux_exe = " --no-windows --linux-exe ";
    // Each case spoils one input and keeps the others good, so its message can be tied to that
    // input.
    std::vector<Case> cases = {
        {kVersion, scratch.path() / "absent.key", linux_exe + sh(good), "no secret key at"},
        {kVersion, key.public_key_path(), linux_exe + sh(good), "is a minisign public key; KEY must be the secret key"},
        {kVersion, scratch.path() / "garbage.key", linux_exe + sh(good), "is not a minisign secret key"},
        {kVersion, other.secret_key_path(), linux_exe + sh(good), "does not verify against the public key"},
        {"1.0", key.secret_key_path(), linux_exe + sh(good), "is not a semantic version"},
        {kVersion, key.secret_key_path(), linux_exe + sh(loopback),
         "checks for updates at https://127.0.0.1:9/releases/latest/download/latest.json, not at " + endpoint},
        {kVersion, key.secret_key_path(), linux_exe + sh(other_key), "trusts another update key than"},
        {kVersion, key.secret_key_path(), linux_exe + sh(no_settings), "carries no readable update settings"},
    };
    if (windows_tools()) {
        const fs::path exe = build_windows_standin(
            scratch.path() / "windows",
            update_settings("https://127.0.0.1:9/releases/latest/download/latest.json", key.pubkey_base64()));
        // The Linux executable is good here, so the message has to name fotoloom.exe as the one
        // refused.
        cases.push_back({kVersion, key.secret_key_path(),
                         " --linux-exe " + sh(good) + " --windows-exe " + sh(exe) + " --loader " +
                             sh(exe.parent_path() / "WebView2Loader.dll"),
                         "fotoloom.exe checks for updates at https://127.0.0.1:9/"});
    }
    // Skips the comment line of the secret key file and takes 40 characters of the key data. The
    // loop searches each output for them, so that no error message prints the key.
    const std::string secret_line = [&] {
        std::string text = read_file(key.secret_key_path());
        return text.substr(text.find('\n') + 1, 40);
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.string() + " " + c.version + c.exe_args);
        // The cases share this folder, so anything left by one of them is also seen by the checks
        // after it.
        const fs::path out = scratch.path() / "out";
        const auto outcome = release(scratch, "--version " + c.version + " --key " + sh(c.key) + " --pubkey " +
                                                  sh(key.public_key_path()) + " --endpoints " + sh(endpoint) +
                                                  " --out " + sh(out) + " --base-url https://r.test/x" + c.exe_args);
        EXPECT_NE(outcome.status, 0);
        // A non-zero status alone could come from an unrelated failure; the text shows that the
        // intended check refused.
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.output.find(secret_line), std::string::npos);
        // exists() comes first because is_empty() throws for a missing path. An output folder that
        // was created but holds nothing is accepted.
        EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
    }
}

}  // namespace
}  // namespace tray_base::updater
