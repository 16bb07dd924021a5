// The update worker: the check and the download run in a child process of
// this suite's executable (support/test_workers.cpp), which hands the
// outcome back. A worker that cannot start, dies or answers garbage ends
// the run the usual way, with an error that says so.
#include "shell/worker.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "shell/testing/test_shell.hpp"
#include "support/updater_fixtures.hpp"
#include "tray_base/setup.hpp"
#include "tray_base/state.hpp"
#include "tray_base/updater/flow.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;
using nlohmann::json;
using Boxes = std::vector<std::pair<std::string, std::string>>;

const std::string kDash = " \u2014 ";
// The faulty worker ends through std::abort, which raises SIGABRT; on Linux the text ends in
// "signal 6".
const std::string kDied = "update worker: worker ended by signal " + std::to_string(SIGABRT);

TEST(Worker, HandsBackLinesAndReportsHowItEnded) {
    // This handler runs only in the in-process pass. Its return value plays the part of the exit
    // status: 3 for the request "fail", otherwise 0.
    const shell::WorkerRole echo{"echo", [](const std::string& request, const shell::WorkerSend& send) {
                                     send("got " + request);
                                     send("");
                                     return request == "fail" ? 3 : 0;
                                 }};
    for (const bool child : {false, true}) {
        // Not this suite's roles: a child started as "echo" is refused with status 2.
        std::vector<std::string> lines;
        auto collect = [&](std::string_view line) { lines.emplace_back(line); };
        auto ok = child ? shell::run_worker(echo, "hello", collect)
                        : shell::run_worker_in_process(echo, "hello", collect);
        if (child) {
            ASSERT_FALSE(ok.ok());
            EXPECT_EQ(ok.error(), "worker ended with status 2");
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_TRUE(ok.ok()) << ok.error();
            // The empty line must arrive as an entry of its own, not be dropped or taken for the
            // end of the output.
            EXPECT_EQ(lines, (std::vector<std::string>{"got hello", ""}));
            auto failed = shell::run_worker_in_process(echo, "fail", collect);
            EXPECT_EQ(failed.error(), "worker ended with status 3");
        }
    }
    // The last argument replaces the program to start. A failed start is reported with the
    // system's error text, distinct from a worker that started and ended badly.
    auto missing = shell::run_worker(echo, "hello", [](std::string_view) {}, {"/nonexistent/fotoloom", {}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "start worker: No such file or directory");
}

// No value means the command line is an ordinary start of the application; a value is the exit
// status the process should end with. With the flag present, a missing name, an unknown name or an
// extra argument each give 2. The role would return 7, so none of these cases may reach it.
TEST(Worker, OnlyItsOwnCommandLineIsAWorker) {
    const shell::WorkerRole role{"updater", [](const std::string&, const shell::WorkerSend&) { return 7; }};
    const std::pair<std::vector<const char*>, std::optional<int>> cases[] = {
        {{"fotoloom"}, std::nullopt},
        {{"fotoloom", "--start-minimised"}, std::nullopt},
        {{"fotoloom", "updater"}, std::nullopt},
        {{"fotoloom", "--internal-worker"}, 2},
        {{"fotoloom", "--internal-worker", "other"}, 2},
        {{"fotoloom", "--internal-worker", "updater", "--start-minimised"}, 2},
    };
    for (const auto& [args, status] : cases) {
        EXPECT_EQ(shell::serve_worker(int(args.size()), args.data(), {&role, 1}), status) << args.size();
    }
}

TEST(Worker, AWorkerThatCannotStartFailsTheCheck) {
    HttpsServer server;
    auto u = create_updater(updater_config("1.4.0", {server.url("latest.json")}, ""));
    ASSERT_TRUE(u.ok());
    u->worker_program = "/nonexistent/fotoloom";
    auto found = check_in_worker(*u);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), "update worker: start worker: No such file or directory");
    // The server is up and reachable, so an empty log shows that the check was not quietly made in
    // this process instead.
    EXPECT_TRUE(server.requests().empty());
}

// Runs the whole update flow against a test shell and a live server. A test calls start() to
// publish a release and launch the application, then run() for one check, and afterwards reads
// events_, boxes() and stderr_. The key is shared by the suite because making one runs the
// minisign tool.
class WorkerFlowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { key_ = new MinisignKey(); }
    static void TearDownTestSuite() { delete key_; }

    void SetUp() override {
        exe_ = dir_.path() / "bin" / "fotoloom";
        fs::create_directories(exe_.parent_path());
        // /bin/true stands for the installed program and /bin/echo for the new release, so
        // comparing the bytes tells whether an install has touched the executable.
        fs::copy_file("/bin/true", exe_);
        shell_.set_executable_path(exe_);
        shell_.set_app_data_dir(dir_.path() / "data");
    }

    // The manifest as `manifest`, offering 1.5.0 from `release`.
    void start(const std::string& manifest, const std::string& release) {
        // The bytes served and the file signed are the same, so the signature fits the download.
        // The names of manifest and release end up in the addresses the worker is given, which is
        // how a test picks a fault.
        const fs::path file = dir_.path() / "release.bin";
        write_file(file, read_file("/bin/echo"));
        server_.serve(release, read_file(file));
        server_.serve(
            manifest,
            json{{"version", "1.5.0"}, {"url", server_.url(release)}, {"signature", key_->sign(file)}}
                .dump());
        auto builder = shell_.builder();
        builder.plugin(plugin());
        builder.setup([](shell::App& app) -> shell::Result<void> {
            TrayBaseConfig config;
            config.app_name = "Loom";
            return init_tray_base(app, config);
        });
        // The running version is 1.4.0 and the manifest offers 1.5.0, so the check finds an
        // update.
        app_ = shell_.start(builder, updater_config("1.4.0", {server_.url(manifest)}, key_->pubkey_base64()),
                            {exe_.string()});
        // Registered before run() starts the check, so that the first "checking" event is recorded
        // too.
        app_.listen("updater:status", [this](const std::string& payload) { events_.push_back(payload); });
    }

    void run() {
        ::testing::internal::CaptureStderr();
        check_for_updates(app_, true);
        // The outcome arrives through the shell's queue, so it has to be drained before the
        // captured output is read.
        shell_.drain();
        stderr_ = ::testing::internal::GetCapturedStderr();
    }

    void expect_check_failure(const std::string& manifest, const std::string& error);

    Boxes boxes() {
        Boxes out;
        for (auto& b : shell_.message_boxes()) out.emplace_back(b.title, b.text);
        return out;
    }

    static MinisignKey* key_;
    TempDir dir_;
    HttpsServer server_;
    shell::testing::TestShell shell_;
    // Declared after shell_ and server_, and therefore destroyed before them.
    shell::App app_;
    fs::path exe_;
    std::vector<std::string> events_;
    std::string stderr_;
};
MinisignKey* WorkerFlowTest::key_ = nullptr;

// A manual check whose worker fails as `manifest` names it.
void WorkerFlowTest::expect_check_failure(const std::string& manifest, const std::string& error) {
    start(manifest, "release.bin");
    run();
    // The payloads are compared as text. nlohmann::json sorts object keys, which puts "detail"
    // before "status" in both strings.
    EXPECT_EQ(events_, (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                                 json{{"detail", error}, {"status", "error"}}.dump()}));
    EXPECT_EQ(boxes(),
              (Boxes{{"Loom" + kDash + "Check for Updates", "Could not check for updates.\n\n" + error}}));
    EXPECT_EQ(stderr_, "[updater] check failed: " + error + "\n");
}

// The manifest's name carries the fault, so the worker aborts on the check request, before it
// answers or fetches anything.
TEST_F(WorkerFlowTest, ACheckWorkerThatDiesIsACheckFailure) {
    expect_check_failure("worker-dies.json", kDied);
}

TEST_F(WorkerFlowTest, AGarbledAnswerIsACheckFailure) {
    expect_check_failure("worker-garbage.json", "update worker: unreadable answer");
}

// Here the manifest has a plain name and the release carries the fault, so the check succeeds and
// only the download worker aborts. It does so instead of passing on its "done" line, when the
// release's bytes have already arrived.
TEST_F(WorkerFlowTest, ADownloadWorkerThatDiesInstallsNothingAndLeavesNothing) {
    start("latest.json", "worker-dies-at-end.bin");
    run();
    EXPECT_EQ(events_, (std::vector<std::string>{R"({"detail":null,"status":"checking"})",
                                                 json{{"detail", kDied}, {"status", "error"}}.dump()}));
    // Only the last box is compared; boxes shown earlier in the run do not matter here.
    EXPECT_EQ(boxes().back(),
              (std::pair<std::string, std::string>{"Loom" + kDash + "Update Failed",
                                                   "Could not install the update.\n\n" + kDied}));
    EXPECT_EQ(stderr_,
              "[updater] found 1.4.0 -> 1.5.0, downloading\u2026\n[updater] install failed: " + kDied + "\n");
    // A failed install must leave the application running, so the quit that goes with an update
    // may not have begun.
    EXPECT_FALSE(app_.state<QuittingFlag>()->value.load());
    // The executable is untouched and the half-installed release is gone.
    EXPECT_EQ(read_file(exe_), read_file("/bin/true"));
    // The folder may hold the executable alone; a partly written release left beside it would make
    // the count 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(exe_.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(shell_.launches().empty());
}

}  // namespace
}  // namespace tray_base::updater
