// Hand-over to a release: the Windows installer (portable code, recorded by
// the testing shell), the Linux executable replacement and the check of the
// new version's start.
#include "tray_base/updater/install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "eventually.hpp"
#include "shell/testing/test_shell.hpp"
#include "support/updater_fixtures.hpp"
#include "tray_base/updater/failed_update.hpp"
#include "tray_base/updater/start_check.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"
#include "zip_builder.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;
using Args = std::vector<std::string>;

using test_support::make_zip;
using test_support::ZipEntry;

const std::string kNsis = "MZ\x90 an NSIS installer";
// The explicit length is the 8 leading bytes plus the 15 characters of text, 23 in all. The space
// after the last escape also ends it, as a hex escape runs on for as long as hex digits follow.
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 an MSI package", 23);

class WindowsHandOver : public ::testing::Test {
protected:
    shell::App start() {
        return shell_.start(shell_.builder(), updater_config("1.4.0", {"https://x.test/l.json"}, ""),
                            {"C:\\Apps\\fotoloom.exe", "--start-minimised", "two words"});
    }
    WindowsInstallSettings settings(const std::string& mode) {
        return {mode, {"/extra"}, temp_.path(), std::string("C:\\Windows"), "1.5.0"};
    }
    // The folders the hand-over made in the temporary folder.
    std::vector<fs::path> made() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(temp_.path())) out.push_back(e.path());
        return out;
    }
    shell::testing::TestShell shell_;
    TempDir temp_;
};

TEST_F(WindowsHandOver, NsisInstallerWrittenThenLaunchedAfterCleanUp) {
    auto app = start();
    ASSERT_TRUE(install_windows(app, kNsis, settings("quiet")).ok());
    auto folders = made();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path installer = folders[0] / "installer.exe";
    EXPECT_EQ(read_file(installer), kNsis);
    EXPECT_EQ(shell_.cleanups(), 1);
    auto launches = shell_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, installer);
    // The application's own arguments follow "/ARGS" without its program path. "two words" gets
    // quotes to stay one argument, and the configured "/extra" comes last.
    EXPECT_EQ(launches[0].args,
              (Args{"/S", "/R", "/UPDATE", "/ARGS", "--start-minimised", "\"two words\"", "/extra"}));
    EXPECT_EQ(shell_.terminated_with(), 0);
}

// Windows may refuse to start the installer (a policy, a scanner's
// quarantine, a file it does not take for a program): the client runs on
// whole, its single-instance claim and icon kept, and the version is
// recorded so that only the user asks for it again.
TEST_F(WindowsHandOver, AnInstallerWindowsRefusesLeavesTheClientWhole) {
    TempDir state;
    shell_.set_local_data_dir(state.path());
    shell_.fail_launches(true);
    auto app = start();

    auto r = install_windows(app, kNsis, settings("passive"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "start installer: this program is blocked by group policy");
    EXPECT_EQ(shell_.cleanups(), 0);
    EXPECT_FALSE(shell_.terminated_with());
    EXPECT_TRUE(made().empty());
    auto failed = read_failed_update(state.path());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->version, "1.5.0");
    EXPECT_EQ(failed->reason, r.error());
    EXPECT_NE(read_file(state.path() / kUpdateLogFile).find(" 1.5.0 was not installed: " + r.error() + "\n"),
              std::string::npos);
}

TEST_F(WindowsHandOver, MsiPackageGoesToMsiexec) {
    auto app = start();
    ASSERT_TRUE(install_windows(app, kMsi, settings("basicUi")).ok());
    auto folders = made();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path package = folders[0] / "installer.msi";
    EXPECT_EQ(read_file(package), kMsi);
    auto launches = shell_.launches();
    ASSERT_EQ(launches.size(), 1u);
    // The expected path is joined with the same path operator rather than written out, because the
    // separator differs between Linux and Windows.
    EXPECT_EQ(launches[0].program, fs::path("C:\\Windows") / "System32" / "msiexec.exe");
    // The application's arguments travel inside one quoted property, so quotes within it are
    // doubled: two words becomes ""two words"" between the outer quotes of LAUNCHAPPARGS.
    EXPECT_EQ(launches[0].args,
              (Args{"/i", package.string(), "/qb+", "/promptrestart", "/extra", "AUTOLAUNCHAPP=True",
                    "LAUNCHAPPARGS=\"--start-minimised \"\"two words\"\"\""}));
    EXPECT_EQ(shell_.terminated_with(), 0);
}

TEST_F(WindowsHandOver, ZipArchivesGiveTheirInstaller) {
    const std::pair<std::vector<ZipEntry>, const char*> cases[] = {
        {{{"notes.txt", "n"}, {"Fotoloom_1.5.0_x64-setup.exe", kNsis}}, "/P"},
        {{{"Fotoloom_1.5.0_x64_en-US.msi", kMsi}}, "/i"},
    };
    for (const auto& [files, first_arg] : cases) {
        shell::testing::TestShell shell;
        TempDir temp;
        auto app = shell.start(shell.builder(), updater_config("1.4.0", {"https://x.test/l.json"}, ""));
        ASSERT_TRUE(
            install_windows(app, make_zip(files), {"passive", {}, temp.path(), std::nullopt, "1.5.0"}).ok());
        auto launches = shell.launches();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].args.at(0), first_arg);
        const fs::path installer =
            first_arg == std::string("/i") ? fs::path(launches[0].args.at(1)) : launches[0].program;
        EXPECT_EQ(installer.parent_path().parent_path(), temp.path());
        EXPECT_EQ(installer.filename(), files.back().path);
        if (first_arg == std::string("/i")) {
            EXPECT_EQ(launches[0].program, fs::path("msiexec.exe"));
        }
        EXPECT_EQ(shell.terminated_with(), 0);
    }
}

TEST_F(WindowsHandOver, NothingStartsFromABadFile) {
    const std::pair<std::string, std::string> cases[] = {
        {"#!/bin/sh\necho not an installer\n", "invalid updater binary format"},
        {make_zip({{"readme.txt", "r"}, {"setup.exe.bak", "x"}}),
         "binary for the current target not found in the archive"},
        {make_zip({{"setup.exe", kNsis}, {"../../evil.exe", kNsis}}),
         "archive entry `../../evil.exe` points outside its folder"},
    };
    auto app = start();
    for (const auto& [bytes, error] : cases) {
        auto r = install_windows(app, bytes, settings("passive"));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), error);
    }
    EXPECT_TRUE(shell_.launches().empty());
    EXPECT_EQ(shell_.cleanups(), 0);
    EXPECT_FALSE(shell_.terminated_with());
}

TEST(LinuxHandOver, ReplacesTheExecutableInPlace) {
    TempDir dir;
    const fs::path target = dir.path() / "fotoloom";
    fs::copy_file("/bin/true", target);
    const std::string update = read_file("/bin/echo");

    // A script is refused even though Linux could run it, and the target must keep its old content
    // byte for byte.
    auto refused = replace_executable("#!/bin/sh\nexit 0\n", target);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "invalid updater binary format");
    EXPECT_EQ(read_file(target), read_file("/bin/true"));

    ASSERT_TRUE(replace_executable(update, target).ok());
    EXPECT_EQ(read_file(target), update);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The update was passed as plain bytes without file permissions, so the replacement has to
    // make the new file executable.
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // The previous one is kept beside it until the new one has started;
    // nothing else is left.
    EXPECT_EQ(read_file(previous_executable(target)), read_file("/bin/true"));
    // Two entries are the new executable and the previous one; a leftover temporary file would
    // make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);

    // The folder does not exist, so writing fails. Only the first 14 characters, the length of
    // "write update: ", are compared.
    auto missing = replace_executable(update, dir.path() / "no-such-folder" / "fotoloom");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().substr(0, 14), "write update: ");
}

// The start of a new version on Linux, checked by the watcher the update
// worker leaves behind: the application (already ended here) has put the
// new executable in place; the watcher starts it with the application's
// arguments and keeps it only when it confirms its start in time.
struct StartCase {
    // Becomes the last part of the test's name, so it may hold only letters and digits.
    const char* name;
    // Path of the probe executable that is installed as the new version.
    const char* release;
    std::string runs;                   // the probes' records, in order
    const char* ends_with;              // the executable in place at the end
    std::optional<std::string> reason;  // why the new version was not kept
    // Only the silent probe's case shortens this, so that the test does not sit through the full
    // wait.
    std::chrono::milliseconds wait = kStartCheckWait;
};

class StartWatcher : public ::testing::TestWithParam<StartCase> {};

bool eventually(const std::function<bool()>& done) {
    return test_support::eventually(done, std::chrono::seconds(60), std::chrono::milliseconds(50));
}

TEST_P(StartWatcher, LeavesAVersionThatStarts) {
    const auto& c = GetParam();
    TempDir dir;
    const fs::path exe = dir.path() / "fotoloom";
    const fs::path log = dir.path() / "probe.log";
    const fs::path state = dir.path() / "state";
    fs::copy_file(START_PROBE_1, exe);
    ::setenv("FOTOLOOM_PROBE_LOG", log.c_str(), 1);
    const fs::path release = hidden_unique_sibling(exe);
    fs::copy_file(c.release, release);
    ASSERT_TRUE(replace_executable_file(release, exe).ok());
    const pid_t application = ::fork();
    if (application == 0) ::_exit(0);
    ::waitpid(application, nullptr, 0);
    auto updater = create_updater(updater_config("1.0.0", {"https://x.test/l.json"}, ""));
    ASSERT_TRUE(updater.ok()) << updater.error();

    // The application keeps a private mask; the versions it starts get the user's.
    const mode_t own_mask = ::umask(077);
    const StartCheck check{exe,
                           previous_executable(exe),
                           {"--start-minimised", "two words"},
                           "2",
                           "1",
                           "io.example.updater-test",
                           state,
                           static_cast<unsigned long>(application),
                           c.wait,
                           022};
    auto started = start_watcher_in_worker(*updater, check);
    ::umask(own_mask);
    ASSERT_TRUE(started.ok()) << started.error();

    // The previous executable goes (removed, or back in place) last of all.
    ASSERT_TRUE(eventually([&] { return !fs::exists(check.previous) && fs::exists(log); })) << read_file(log);
    ASSERT_TRUE(eventually([&] { return read_file(log) == c.runs; })) << read_file(log);
    // The first version to run made the log.
    EXPECT_EQ(fs::status(log).permissions(), fs::perms(0644));
    EXPECT_EQ(read_file(exe), read_file(c.ends_with));
    const std::string last_log_line = read_file(state / "update.log").substr(20);
    if (c.reason) {
        EXPECT_EQ(read_file(state / "failed-update.txt"), "2\n" + *c.reason + "\n");
        EXPECT_EQ(last_log_line, "2 was not installed, 1 kept: " + *c.reason + "\n");
    } else {
        EXPECT_FALSE(fs::exists(state / "failed-update.txt"));
        EXPECT_EQ(last_log_line, "2 installed, replacing 1\n");
    }
}

// A version that is not kept leaves two records: version 2 runs, then version 1 is started again
// with the same arguments. The last case waits 2000 ms, which its reason reports as "2 s".
INSTANTIATE_TEST_SUITE_P(
    Cases, StartWatcher,
    ::testing::Values(StartCase{"Confirmed", START_PROBE_2, "run 2 --start-minimised two words\n",
                                START_PROBE_2, std::nullopt},
                      StartCase{"EndsAtStart", START_PROBE_2_FAILS,
                                "run 2 --start-minimised two words\nrun 1 --start-minimised two words\n",
                                START_PROBE_1, "2 ended at start with status 3"},
                      StartCase{"StaysSilent", START_PROBE_2_SILENT,
                                "run 2 --start-minimised two words\nrun 1 --start-minimised two words\n",
                                START_PROBE_1, "2 did not confirm its start within 2 s",
                                std::chrono::milliseconds(2000)}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tray_base::updater
