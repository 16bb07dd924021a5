// The update flow on the testing shell, with a loopback release server.
#include "tray_base/updater/flow.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "eventually.hpp"
#include "shell/testing/test_shell.hpp"
#include "shell/thread.hpp"
#include "support/keyed_suite.hpp"
#include "support/updater_fixtures.hpp"
#include "tray_base/before_quit.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/setup.hpp"
#include "tray_base/state.hpp"
#include "tray_base/updater/display_text.hpp"
#include "tray_base/updater/start_gate.hpp"
#include "tray_base/window_events.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;
using nlohmann::json;
using Boxes = std::vector<std::pair<std::string, std::string>>;

// The version as the release pipeline signs it: without the manifest's "v"s.
std::string normalised(std::string version) { return version.substr(version.find_first_not_of('v')); }

// The em dash between the application's name and the subject in message box titles.
const std::string kDash = " \u2014 ";

// Takes from the calling thread, and from the update workers it starts, the
// privileges to write where file modes forbid it, so that a test running
// as root meets a folder it may not write as every other user does.
class WithoutFileModeOverride {
public:
    WithoutFileModeOverride() {
        if (::geteuid() != 0) return;
        active_ = ::syscall(SYS_capget, &header_, saved_) == 0;
        if (!active_) return;
        saved_bits_ = ::prctl(PR_GET_SECUREBITS);
        // A program started as root gets every privilege back unless told not to.
        ::prctl(PR_SET_SECUREBITS, saved_bits_ | (1 << 0 /* SECBIT_NOROOT */));
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            reduced[0].effective &= ~(1u << cap);
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~WithoutFileModeOverride() {
        if (!active_) return;
        ::syscall(SYS_capset, &header_, saved_);
        ::prctl(PR_SET_SECUREBITS, saved_bits_);
    }
    WithoutFileModeOverride(const WithoutFileModeOverride&) = delete;
    WithoutFileModeOverride& operator=(const WithoutFileModeOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    int saved_bits_ = 0;
    bool active_ = false;
};

bool can_create_in(const fs::path& folder) {
    const fs::path probe = folder / ".probe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) return false;
    ::close(fd);
    fs::remove(probe);
    return true;
}

class FlowTest : public KeyedSuite {
protected:
    // The installed program is a copy of /bin/true and the release is the content of /bin/echo, so
    // comparing the bytes of exe_ tells which of the two is in place. The copy also keeps the
    // installation away from the system's own file.
    void SetUp() override {
        exe_ = dir_.path() / "fotoloom";
        fs::copy_file("/bin/true", exe_);
        release_ = read_file("/bin/echo");
        shell_.set_executable_path(exe_);
        shell_.set_app_data_dir(dir_.path() / "data");
        state_ = dir_.path() / "state";
        fs::create_directories(state_);
        shell_.set_local_data_dir(state_);
    }

    // Publishes `version` as the manifest, with the release file signed by `signer`.
    void publish(const std::string& version, const MinisignKey& signer, const json& file_route = nullptr) {
        const fs::path file = dir_.path() / "release.bin";
        write_file(file, release_);
        const std::string signature = signer.sign(file, false, release_comment(normalised(version)));
        server_.serve("release.bin", release_, file_route);
        server_.serve(
            "latest.json",
            json{{"version", version}, {"url", server_.url("release.bin")}, {"signature", signature}}.dump());
    }

    struct Options {
        bool install_allowed = true;
        bool tray_base = true;
        std::vector<std::string> endpoints = {"latest.json"};
        bool per_machine = false;  // what the installer recorded
    };

    // A manual check of a release whose download stalls after its first
    // bytes; true once the download has begun.
    bool start_stalled_download() {
        publish("1.5.0", *key_, {{"stall_after", 100}});
        start({});
        start_update_thread(app_, std::chrono::minutes(10));
        start_manual_update_check(app_);
        return test_support::eventually([&] { return release_downloads() > 0; }, std::chrono::seconds(60)) &&
               release_downloads() == 1u;
    }

    void start(Options o) {
        std::vector<std::string> endpoints;
        for (auto& e : o.endpoints) endpoints.push_back(server_.url(e));
        auto builder = shell_.builder();
        builder.plugin(plugin());
        if (o.tray_base) {
            builder.on_window_event(&handle_window_event);
            builder.setup([this](shell::App& app) -> shell::Result<void> {
                TrayBaseConfig config;
                config.app_name = "Loom";
                if (auto ok = init_tray_base(app, config); !ok) return ok;
                shell::WindowOptions main;
                main.label = "main";
                main.url = "https://example.test/";
                if (auto w = app.create_window(main); !w) return w.err();
                set_before_quit_hook(app, [this] {
                    hook_thread_ = shell::current_thread_name();
                    quitting_in_hook_ = app_.state<QuittingFlag>()->value.load();
                    // Lets queued message boxes reach the shell before the hand-over ends its loop.
                    shell_.drain();
                    hook_runs_++;
                });
                return shell::success();
            });
        }
        auto config = updater_config("1.4.0", endpoints, key_->pubkey_base64(), o.install_allowed);
        config.updater.per_machine = o.per_machine;
        app_ = shell_.start(builder, config, {exe_.string(), "--start-minimised"});
        app_.listen("updater:status", [this](const std::string& payload) {
            std::lock_guard lock(mutex_);
            events_.push_back(payload);
            event_threads_.push_back(shell::current_thread_name());
            changed_.notify_all();
        });
    }

    // One check on this thread; standard error kept.
    void run(bool interactive) {
        ::testing::internal::CaptureStderr();
        // The check itself runs on the calling thread, but message boxes are queued for the shell.
        // Draining before the capture ends makes them visible to boxes() as soon as run returns.
        check_for_updates(app_, interactive);
        shell_.drain();
        stderr_ = ::testing::internal::GetCapturedStderr();
    }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool wait_events(std::size_t n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= n; });
    }
    Boxes boxes() {
        Boxes out;
        for (auto& b : shell_.message_boxes()) out.emplace_back(b.title, b.text);
        return out;
    }
    Boxes notifications() {
        Boxes out;
        for (auto& n : shell_.notifications()) out.emplace_back(n.title, n.body);
        return out;
    }
    bool quitting() { return app_.state<QuittingFlag>()->value.load(); }
    // What the application asked the start watcher to check (this suite's
    // update worker records it instead of leaving a watcher behind).
    json watch_request() {
        const fs::path request = state_ / "watch-request.json";
        return fs::exists(request) ? json::parse(read_file(request)) : json();
    }
    std::size_t release_downloads() {
        std::size_t n = 0;
        for (auto& r : server_.requests()) n += r["path"] == "/release.bin";
        return n;
    }

    TempDir dir_;
    HttpsServer server_;
    shell::testing::TestShell shell_;
    shell::App app_;
    fs::path exe_;
    fs::path state_;
    std::string release_;
    std::string stderr_;
    // Atomic because the hook runs on its own thread while the test reads these from another.
    std::atomic<int> hook_runs_{0};
    std::atomic<bool> quitting_in_hook_{false};
    std::string hook_thread_;
    // Guards events_ and event_threads_; changed_ is notified for each new event.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::vector<std::string> event_threads_;
};

TEST_F(FlowTest, ManualCheckUpToDate) {
    publish("1.4.0", *key_);
    start({});
    run(true);
    // The payloads are compared as text. The JSON library sorts object keys, so "detail" comes
    // before "status".
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                                  R"({"detail":"1.4.0","status":"uptodate"})"}));
    EXPECT_EQ(boxes(),
              (Boxes{{"Loom" + kDash + "Up to Date", "You're running the latest version (1.4.0)."}}));
    EXPECT_EQ(stderr_, "");
}

TEST_F(FlowTest, AutomaticCheckUpToDateIsQuiet) {
    // The manifest's leading "v" is dropped: the event reports 1.4.0, and the version counts as
    // equal to the running one.
    publish("v1.4.0", *key_);
    start({});
    run(false);
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":"1.4.0","status":"uptodate"})"}));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(stderr_, "");
}

TEST_F(FlowTest, ManualCheckInstallsAndRestarts) {
    publish("1.5.0", *key_);
    start({});
    run(true);
    // No "available" in a manual check that installs; the application ends.
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":null,"status":"checking"})"}));
    EXPECT_EQ(boxes(),
              (Boxes{{"Loom" + kDash + "Update Available",
                      "Version 1.5.0 is available (you have 1.4.0).\n\nDownloading and installing\u2026"}}));
    EXPECT_EQ(stderr_, "[updater] found 1.4.0 -> 1.5.0, downloading\u2026\n");
    EXPECT_EQ(hook_runs_, 1);
    EXPECT_EQ(hook_thread_, "before-quit");
    // The flag was already up when the hook ran, and it stays up after a successful installation
    // because the process is about to end.
    EXPECT_TRUE(quitting_in_hook_);
    EXPECT_TRUE(quitting());
    // The hook stays registered (take = false): running it again runs it.
    run_before_quit_hook(app_, false);
    EXPECT_EQ(hook_runs_, 2);

    // The new executable is in place, the previous one kept beside it for a
    // watcher that starts the new one once this process has ended.
    EXPECT_EQ(read_file(exe_), release_);
    // The replaced file must be executable by its owner, or the new program could not be started.
    struct stat st {};
    ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(read_file(dir_.path() / ".fotoloom.previous"), read_file("/bin/true"));
    // The watcher gets all it needs to start the new program or return to the previous one. The
    // program path is separate from args, so the first command line element is not repeated there.
    // The parent is this process, since the application runs inside the test.
    EXPECT_EQ(watch_request(), (json{{"program", exe_.string()},
                                     {"previous", (dir_.path() / ".fotoloom.previous").string()},
                                     {"args", {"--start-minimised"}},
                                     {"version", "1.5.0"},
                                     {"previous_version", "1.4.0"},
                                     {"identifier", "io.example.updater-test"},
                                     {"state_dir", state_.string()},
                                     {"parent", ::getpid()},
                                     {"wait_ms", 30000}}));
    // The application starts nothing itself; it cleans up once and ends with code 0.
    EXPECT_TRUE(shell_.launches().empty());
    EXPECT_EQ(shell_.cleanups(), 1);
    EXPECT_EQ(shell_.terminated_with(), 0);
}

TEST_F(FlowTest, AutomaticCheckAnnouncesAndInstallsWithoutDialog) {
    publish("1.5.0", *key_);
    start({});
    run(false);
    // An automatic check has no "checking" event, and it announces the update before installing
    // it.
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":"1.5.0","status":"available"})"}));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(read_file(exe_), release_);
    EXPECT_EQ(watch_request()["version"], "1.5.0");
    EXPECT_EQ(shell_.terminated_with(), 0);
}

// A version that could not be installed before (its record left by the
// installer or the start watcher) is not installed again by an automatic
// check; a manual check installs it and says why it failed; another
// version is installed as usual.
struct FailedBeforeCase {
    // Also becomes the last part of the test's name, where GoogleTest accepts only letters, digits
    // and underscores.
    const char* name;
    std::string recorded;
    bool interactive;
    bool installed;
    std::string box;  // the text of the "Update Available" box, if any
};

class FailedBefore : public FlowTest, public ::testing::WithParamInterface<FailedBeforeCase> {};

TEST_P(FailedBefore, IsInstalledAgainOnlyWhenAsked) {
    const auto& c = GetParam();
    // The record holds the version on its first line and the reason on the second. The Windows
    // line ends must not show up in the texts expected below.
    write_file(state_ / "failed-update.txt",
               c.recorded + "\r\n1.5.0 did not confirm its start within 30 s\r\n");
    publish("1.5.0", *key_);
    start({});
    run(c.interactive);

    EXPECT_EQ(read_file(exe_) == release_, c.installed);
    // A refused version is not even downloaded, so the record is consulted before the release file
    // is requested.
    EXPECT_EQ(release_downloads(), c.installed ? 1u : 0u);
    // An empty optional means that the application was never told to end, which differs from
    // ending with code 0.
    EXPECT_EQ(shell_.terminated_with(), c.installed ? std::optional<int>(0) : std::nullopt);
    if (!c.installed) {
        EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":"1.5.0","status":"available"})"}));
        EXPECT_EQ(stderr_,
                  "[updater] found 1.4.0 -> 1.5.0, downloading\u2026\n"
                  "[updater] not installing 1.5.0 by itself: it could not be installed before: "
                  "1.5.0 did not confirm its start within 30 s\n");
        EXPECT_FALSE(quitting());
    }
    // Only the manual check opens a box, including the reason for the earlier failure. The
    // automatic check is silent even when it installs another version.
    if (c.interactive) {
        EXPECT_EQ(boxes(), (Boxes{{"Loom" + kDash + "Update Available", c.box}}));
    } else {
        EXPECT_TRUE(boxes().empty());
    }
}

// The third case records 1.4.9 while 1.5.0 is offered, which shows that the record blocks only the
// version it names.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedBefore,
    ::testing::Values(FailedBeforeCase{"AutomaticCheck", "1.5.0", false, false, ""},
                      FailedBeforeCase{
                          "ManualCheck", "1.5.0", true, true,
                          "Version 1.5.0 is available (you have 1.4.0).\n\n"
                          "It could not be installed last time: 1.5.0 did not confirm its start within "
                          "30 s.\n\nDownloading and installing\u2026"},
                      FailedBeforeCase{"AnotherVersionFailed", "1.4.9", false, true, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// An installation that cannot replace itself (its folder is not the user's
// to write, a package owns it, or it was installed for every user of the
// computer, even where this user may write to it) downloads nothing and writes nothing
// beside itself; it says how it is updated: in the box of a manual check,
// and in one notification per version from the automatic checks, not one
// a day.
enum class Owner { folder_not_users, package, machine };

struct NotHereCase {
    const char* name;
    Owner owner;
    std::string how;
};

class NotInstalledHere : public FlowTest, public ::testing::WithParamInterface<NotHereCase> {
protected:
    // The executable in a folder of its own, as an installation puts it.
    void install_elsewhere(Owner owner) {
        folder_ = dir_.path() / "prefix" / "bin";
        fs::create_directories(folder_);
        exe_ = folder_ / "fotoloom";
        fs::copy_file("/bin/true", exe_);
        shell_.set_executable_path(exe_);
        if (owner == Owner::package) {
            fs::create_directories(dir_.path() / "prefix" / "share" / "fotoloom");
            write_file(dir_.path() / "prefix" / "share" / "fotoloom" / "installed-by-package", "dpkg\n");
        } else if (owner == Owner::folder_not_users) {
            fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        }
    }
    void TearDown() override {
        std::error_code ignored;
        if (!folder_.empty()) fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    std::vector<fs::path> beside_executable() {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename());
        return names;
    }
    fs::path folder_;
};

TEST_P(NotInstalledHere, SaysHowItIsUpdatedAndDownloadsNothing) {
    const auto& c = GetParam();
    install_elsewhere(c.owner);
    publish("1.5.0", *key_);
    start({.per_machine = c.owner == Owner::machine});
    const WithoutFileModeOverride as_a_user;
    ASSERT_EQ(can_create_in(folder_), c.owner != Owner::folder_not_users);

    const std::string available = "Version 1.5.0 is available (you have 1.4.0).\n\n" + c.how;
    const Boxes told = {{"Loom" + kDash + "Update Available", available}};
    for (int day = 0; day < 3; ++day) run(false);
    EXPECT_EQ(notifications(), told) << "one notification for the version, not one a day";
    EXPECT_EQ(events(), std::vector<std::string>(3, R"({"detail":"1.5.0","status":"available"})"));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(stderr_,
              "[updater] found 1.4.0 -> 1.5.0, downloading\u2026\n"
              "[updater] not installing 1.5.0 here: " +
                  c.how + "\n");
    EXPECT_EQ(read_file(state_ / "announced-update.txt"), "1.5.0\n");
    EXPECT_EQ(fs::status(state_ / "announced-update.txt").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    run(true);  // the tray's "Check for Updates" always answers
    EXPECT_EQ(boxes(), told);
    EXPECT_EQ(notifications().size(), 1u);

    // A version the user learnt of from the box is not told of again.
    publish("1.6.0", *key_);
    run(true);
    run(false);
    EXPECT_EQ(notifications().size(), 1u);
    ASSERT_EQ(boxes().size(), 2u);
    EXPECT_EQ(boxes().back().second, "Version 1.6.0 is available (you have 1.4.0).\n\n" + c.how);
    publish("1.7.0", *key_);
    run(false);
    run(false);
    ASSERT_EQ(notifications().size(), 2u);
    EXPECT_EQ(notifications().back().second, "Version 1.7.0 is available (you have 1.4.0).\n\n" + c.how);

    EXPECT_EQ(release_downloads(), 0u);
    EXPECT_EQ(beside_executable(), std::vector<fs::path>{"fotoloom"});
    EXPECT_EQ(read_file(exe_), read_file("/bin/true"));
    EXPECT_EQ(hook_runs_, 0);
    EXPECT_FALSE(quitting());
    EXPECT_FALSE(shell_.terminated_with());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotInstalledHere,
    ::testing::Values(
        NotHereCase{
            "FolderNotTheUsers", Owner::folder_not_users,
            "This installation cannot update itself: install the new version from the download page."},
        NotHereCase{"OwnedByAPackage", Owner::package,
                    "This installation is updated by the system's package manager."},
        NotHereCase{"InstalledForEveryUser", Owner::machine,
                    "This installation is for every user of this computer: your administrator deploys it."}),
    [](const auto& test) { return std::string(test.param.name); });

// A notification that cannot be shown is tried again at the next check.
TEST_F(FlowTest, AnUntoldVersionIsToldAtTheNextCheck) {
    const fs::path prefix = dir_.path() / "prefix";
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "share" / "fotoloom");
    write_file(prefix / "share" / "fotoloom" / "installed-by-package", "dpkg\n");
    exe_ = prefix / "bin" / "fotoloom";
    fs::copy_file("/bin/true", exe_);
    shell_.set_executable_path(exe_);
    publish("1.5.0", *key_);
    start({});
    shell_.fail_notifications(true);
    run(false);
    EXPECT_FALSE(fs::exists(state_ / "announced-update.txt"));
    shell_.fail_notifications(false);
    run(false);
    run(false);
    EXPECT_EQ(notifications().size(), 1u);
    EXPECT_EQ(release_downloads(), 0u);
}

TEST_F(FlowTest, ManualCheckFailure) {
    // The body is valid JSON but the status is 503, and the user gets the general text about the
    // release JSON rather than the status.
    server_.serve("latest.json", "{}", {{"status", 503}});
    start({});
    run(true);
    const std::string error = "Could not fetch a valid release JSON from the remote";
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                                  json{{"detail", error}, {"status", "error"}}.dump()}));
    EXPECT_EQ(boxes(),
              (Boxes{{"Loom" + kDash + "Check for Updates", "Could not check for updates.\n\n" + error}}));
    EXPECT_EQ(stderr_, "[updater] check failed: " + error + "\n");
}

TEST_F(FlowTest, UnavailableUpdaterUsesTheProductNameWithoutTrayBase) {
    start({.tray_base = false, .endpoints = {}});
    run(true);
    const std::string error = "Updater does not have any endpoints set.";
    // No "checking" event comes first, because the updater cannot be set up without an endpoint
    // and the check never begins.
    EXPECT_EQ(events(), (std::vector<std::string>{json{{"detail", error}, {"status", "error"}}.dump()}));
    // The title falls back to the product name, since no TrayBaseConfig supplied "Loom".
    EXPECT_EQ(
        boxes(),
        (Boxes{{"Fotoloom" + kDash + "Check for Updates", "Could not check for updates.\n\n" + error}}));
    EXPECT_EQ(stderr_, "[updater] unavailable: " + error + "\n");
}

TEST_F(FlowTest, FailedDownloadInManualCheckClearsTheQuittingFlag) {
    publish("1.5.0", *key_, {{"status", 404}});
    start({});
    run(true);
    const std::string error = "`Download request failed with status: 404 Not Found`";
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                                  json{{"detail", error}, {"status", "error"}}.dump()}));
    EXPECT_EQ(boxes(),
              (Boxes{{"Loom" + kDash + "Update Available",
                      "Version 1.5.0 is available (you have 1.4.0).\n\nDownloading and installing\u2026"},
                     {"Loom" + kDash + "Update Failed", "Could not install the update.\n\n" + error}}));
    EXPECT_EQ(stderr_,
              "[updater] found 1.4.0 -> 1.5.0, downloading\u2026\n[updater] install failed: " + error + "\n");
    EXPECT_EQ(hook_runs_, 0);  // no hand-over began: nothing to save for it
    EXPECT_FALSE(quitting());
    EXPECT_FALSE(shell_.request_close("main"));  // closing the main window hides it
    shell_.drain();                              // the hide runs after the close request
    EXPECT_FALSE(shell_.window("main")->visible);
    EXPECT_EQ(read_file(exe_), read_file("/bin/true"));
    EXPECT_TRUE(shell_.launches().empty());
    EXPECT_FALSE(shell_.terminated_with());
}

// A failure is told with the error icon; what only informs keeps the
// information icon.
TEST_F(FlowTest, FailureBoxesCarryTheErrorIcon) {
    using Kinds = std::vector<shell::BoxKind>;
    using enum shell::BoxKind;
    publish("1.4.0", *key_);
    start({});
    const struct {
        const char* what;
        std::function<void()> serve;
        Kinds shown;
    } cases[] = {
        // In this order: the check's failure stays served.
        {"no newer version", [] {}, {information}},
        {"the download fails",
         [&] {
             publish("1.5.0", *key_, {{"status", 404}});
         },
         {information, error}},
        {"the check fails",
         [&] {
             server_.serve("latest.json", "{}", {{"status", 503}});
         },
         {error}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = shell_.message_boxes().size();
        c.serve();
        run(true);
        Kinds kinds;
        for (auto& b : shell_.message_boxes()) kinds.push_back(b.kind);
        EXPECT_EQ(Kinds(kinds.begin() + before, kinds.end()), c.shown);
    }
}

TEST_F(FlowTest, ABrokenDownloadInstallsNothing) {
    start({});
    const std::pair<const char*, json> faults[] = {
        {"the server closes mid-body", {{"close_after", 1000}}},
        {"the server sends more than it announced", {{"content_length", "1000"}}},
    };
    // Both rounds use the same running application. The second can end in "error" only if the
    // first gave back the guard against parallel installations; otherwise its last event would be
    // "available".
    for (const auto& [fault, route] : faults) {
        // The signature is valid in both rounds, so the failure comes from the transfer alone.
        publish("1.5.0", *key_, route);
        run(false);
        ASSERT_FALSE(events().empty()) << fault;
        // Events add up over the rounds, so only the last one belongs to the current fault.
        EXPECT_EQ(json::parse(events().back())["status"], "error") << fault;
        EXPECT_FALSE(quitting()) << fault;
    }
    EXPECT_EQ(read_file(exe_), read_file("/bin/true"));
    EXPECT_TRUE(shell_.launches().empty());
    EXPECT_FALSE(shell_.terminated_with());
}

TEST_F(FlowTest, ReleaseSignedWithAnotherKeyIsNotInstalled) {
    // The application was started with the public key of key_, so this signature is well formed
    // but belongs to another signer.
    publish("1.5.0", *other_key_);
    start({});
    run(false);
    const std::string error = "The signature was created with a different key than the one provided";
    // The update is announced before the signature is looked at; the mismatch then ends the
    // installation with the executable untouched.
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":"1.5.0","status":"available"})",
                                                  json{{"detail", error}, {"status", "error"}}.dump()}));
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(stderr_,
              "[updater] found 1.4.0 -> 1.5.0, downloading\u2026\n[updater] install failed: " + error + "\n");
    EXPECT_FALSE(quitting());
    EXPECT_EQ(read_file(exe_), read_file("/bin/true"));
    EXPECT_TRUE(shell_.launches().empty());
}

// What the release server sends reaches standard error and the message
// boxes without control characters or bidirectional overrides, and bounded.
TEST_F(FlowTest, ServerTextIsMadeSafeBeforeItIsShown) {
    // Terminal sequences that set the window title and clear the screen.
    const std::string esc = "\x1b]0;pwned\x07\x1b[2J";
    const std::string bidi = "\u202e\u2066";
    // U+009B begins a terminal sequence in a single character, and U+0085 is a line break outside
    // ASCII.
    const std::string c1 = "\u009b31m\u0085";
    // Each manifest brings server text into the output by another way: the version, a platform
    // name, an unparsable body and a very long version. The newline in the platform name would
    // make a log line that looks like the updater's own.
    const std::pair<const char*, std::string> manifests[] = {
        {"a version", json{{"version", esc + "1.5" + bidi + c1}}.dump()},
        {"a platform key",
         json{{"version", "1.5.0"},
              {"platforms",
               {{"windows" + bidi + esc + "\n[updater] forged" + c1, {{"url", "x"}, {"signature", "s"}}}}}}
             .dump()},
        {"a body that is not JSON", "\"" + esc + bidi + c1 + std::string(100000, 'x')},
        {"a newer version of any length", json{{"version", "1.5.0-" + std::string(100000, 'a')},
                                               {"url", "https://127.0.0.1:1/r"},
                                               {"signature", "c2ln"}}
                                              .dump()},
    };
    // With installing off, the newer version in the last case is only reported, so one application
    // can go through all the manifests.
    start({.install_allowed = false});
    for (const auto& [what, body] : manifests) {
        server_.serve("latest.json", body);
        const auto boxes_before = boxes().size();
        run(true);
        const Boxes shown_boxes = boxes();
        ASSERT_GT(shown_boxes.size(), boxes_before) << what;
        std::string shown = stderr_;
        // Adds only the boxes of this round to its standard error, so that one search covers
        // everything the user was shown.
        for (auto i = boxes_before; i < shown_boxes.size(); ++i) shown += shown_boxes[i].second;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << what;
        EXPECT_EQ(shown.find('\x07'), std::string::npos) << what;
        for (const std::string& bad : {std::string("\u202e"), std::string("\u2066"), std::string("\u009b"),
                                       std::string("\u0085"), std::string("\n[updater] forged")})
            EXPECT_EQ(shown.find(bad), std::string::npos) << what;
        EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << what << ": one line";
        // Three times the cap leaves room for the fixed words around the shortened server text.
        EXPECT_LT(stderr_.size(), 3 * kDisplayTextMax) << what;
        EXPECT_LT(shown_boxes.back().second.size(), 3 * kDisplayTextMax) << what;
        // The event must carry the text in its displayed form, as it has to occur in the box word
        // for word.
        const auto detail = json::parse(events().back())["detail"].get<std::string>();
        EXPECT_NE(shown_boxes.back().second.find(detail), std::string::npos)
            << what << ": the event tells the same";
    }
}

TEST_F(FlowTest, DevelopmentBuildOnlyReports) {
    publish("1.5.0", *key_);
    start({.install_allowed = false});
    run(true);
    EXPECT_EQ(events(), (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                                  R"({"detail":"1.5.0","status":"available"})"}));
    // The box tells the user what to do instead of announcing a download.
    EXPECT_EQ(
        boxes(),
        (Boxes{
            {"Loom" + kDash + "Update Available",
             "Version 1.5.0 is available (you have 1.4.0).\n\nInstall a release build to apply updates."}}));
    EXPECT_EQ(stderr_, "[updater] found 1.4.0 -> 1.5.0, downloading\u2026\n");
    // The line on standard error is the same as for a real installation, so the proof that nothing
    // was fetched is the request count and the unused hook.
    EXPECT_EQ(release_downloads(), 0u);
    EXPECT_EQ(hook_runs_, 0);
    EXPECT_FALSE(quitting());
}

// Every check runs on the thread "updater": a check asked for while an
// update downloads runs after that one has ended, never beside it, and
// several asks make one check.
TEST_F(FlowTest, OneInstallationAtATime) {
    ASSERT_TRUE(start_stalled_download());
    ASSERT_TRUE(wait_events(1));
    start_manual_update_check(app_);
    start_manual_update_check(app_);

    // The stalled run fails once the server goes away; only then does the
    // asked check run, and fails to reach it.
    server_.stop();
    ASSERT_TRUE(wait_events(4));
    const auto seen = events();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], R"({"detail":null,"status":"checking"})");
    EXPECT_EQ(json::parse(seen[1])["status"], "error");
    EXPECT_EQ(seen[2], R"({"detail":null,"status":"checking"})");
    EXPECT_EQ(json::parse(seen[3])["status"], "error");
    EXPECT_EQ(release_downloads(), 1u);
    EXPECT_FALSE(quitting());
}

// An update that takes long to download leaves the client as it is until
// the hand-over itself starts: closing the window hides it, nothing is saved
// for a quit yet, and when the download then fails the window comes back.
TEST_F(FlowTest, AWindowClosedWhileAnUpdateDownloadsIsOnlyHidden) {
    ASSERT_TRUE(start_stalled_download());

    EXPECT_FALSE(shell_.request_close("main"));
    shell_.drain();
    ASSERT_TRUE(shell_.window("main"));
    EXPECT_FALSE(shell_.window("main")->visible);
    EXPECT_FALSE(quitting());
    EXPECT_EQ(hook_runs_, 0);

    server_.stop();
    ASSERT_TRUE(wait_events(2));  // "checking", then the failure
    EXPECT_EQ(json::parse(events().back())["status"], "error");
    EXPECT_FALSE(quitting());
    show_main_window(app_);
    shell_.drain();
    ASSERT_TRUE(shell_.window("main"));
    EXPECT_TRUE(shell_.window("main")->visible);
    EXPECT_FALSE(shell_.terminated_with());
}

// Both kinds of check run on the thread "updater"; an ask wakes it before
// the start is over and between two automatic checks.
TEST_F(FlowTest, ThreadsOfTheTwoModes) {
    publish("1.4.0", *key_);
    start({});
    start_manual_update_check(app_);  // asked before the thread runs: kept
    start_update_thread(app_, std::chrono::minutes(10));
    ASSERT_TRUE(wait_events(2));  // "checking", "uptodate"
    start_manual_update_check(app_);
    ASSERT_TRUE(wait_events(4));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(events_[0], R"({"detail":null,"status":"checking"})");
    EXPECT_EQ(events_[2], R"({"detail":null,"status":"checking"})");
    EXPECT_EQ(events_[3], R"({"detail":"1.4.0","status":"uptodate"})");
    for (const auto& name : event_threads_) EXPECT_EQ(name, "updater");
}

// A download killed half-way (a kill, a power cut) left its file beside the
// executable: the thread removes it before its first check.
TEST_F(FlowTest, TheThreadRemovesWhatAKilledDownloadLeft) {
    publish("1.4.0", *key_);
    start({});
    const fs::path left = exe_.parent_path() / ".fotoloom.update-0123456789ab";
    write_file(left, "half a release");
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(1));
    start_manual_update_check(app_);
    start_update_thread(app_, std::chrono::minutes(10));
    ASSERT_TRUE(wait_events(2));  // "checking", "uptodate"
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(FlowTest, AnAutomaticCheckIsQuiet) {
    publish("1.4.0", *key_);
    start({});
    start_up_done(app_);
    start_update_thread(app_, std::chrono::minutes(10));
    ASSERT_TRUE(wait_events(1));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(events_[0], R"({"detail":"1.4.0","status":"uptodate"})");  // never "checking"
    EXPECT_EQ(event_threads_[0], "updater");
}

TEST_F(FlowTest, TheFirstAutomaticCheckWaitsForTheStartToBeOver) {
    publish("1.4.0", *key_);
    start({});
    // The bound of ten minutes is far longer than the 60 seconds of wait_events, so the event
    // below can arrive in time only because start_up_done opens the gate.
    start_update_thread(app_, std::chrono::minutes(10));
    EXPECT_TRUE(server_.requests().empty());  // the first page has not loaded yet
    start_up_done(app_);
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(events().front(), R"({"detail":"1.4.0","status":"uptodate"})");
}

// The gate itself: it holds for its whole bound until the start is over or
// the user asks for a check, and not a moment once either has happened.
TEST_F(FlowTest, TheStartGateHoldsUntilTheStartIsOver) {
    start({});
    const auto bound = std::chrono::milliseconds(200);
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_check(app_, bound, Until::start_over));
    EXPECT_GE(std::chrono::steady_clock::now() - began, bound);

    std::thread asked([this] { ask_for_check(app_); });
    EXPECT_TRUE(wait_for_check(app_, std::chrono::minutes(10), Until::start_over));
    asked.join();

    std::thread page_loaded([this] { start_up_done(app_); });
    began = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_check(app_, std::chrono::minutes(10), Until::start_over));
    page_loaded.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
}

TEST_F(FlowTest, AStartThatNeverEndsDelaysTheFirstCheckOnlyUpToItsBound) {
    publish("1.4.0", *key_);
    start({});
    // start_up_done is never called, so only the 50 ms bound can let this check begin.
    start_update_thread(app_, std::chrono::milliseconds(50));
    ASSERT_TRUE(wait_events(1));
    EXPECT_EQ(events().front(), R"({"detail":"1.4.0","status":"uptodate"})");
}

}  // namespace
}  // namespace tray_base::updater
