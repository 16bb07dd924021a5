// Start-up: the order of the start, the setup step, the main window's
// attributes, the signal that the start has succeeded, and the fatal ends of
// a start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "fotoloom/build_settings.hpp"
#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/main_window.hpp"
#include "shell/os.hpp"
#include "tray_base/updater/start_check.hpp"

namespace fotoloom::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// These tests follow a start at three depths. The plugin list and the tray configuration are
// checked without starting anything, the AppOnTestShell fixtures start the application and inspect
// its window and tray, and the Run tests execute the entry point on the shell's loop and wait for
// its exit status. Saved files and folder overrides must be in place before the start, and queued
// work must be drained before a window's visibility is read.
TEST(StartOrder, PluginsRegisteredInTheirFixedOrder) {
    shell::testing::TestShell shell;
    auto builder = shell.builder();
    assemble(builder);
    EXPECT_EQ(builder.plugin_names(), (std::vector<std::string>{"opener", "single-instance", "autostart",
                                                                "updater", "notification"}));
}

TEST(StartOrder, TrayBaseConfiguration) {
    const auto c = tray_base_config();
    EXPECT_EQ(c.app_name, "Fotoloom");
    ASSERT_EQ(c.extra_items.size(), 1u);
    EXPECT_EQ(c.extra_items[0].id, "refresh");
    EXPECT_EQ(c.extra_items[0].label, "Refresh");
    EXPECT_FALSE(c.include_hide_item);
    EXPECT_FALSE(c.include_always_on_top_item);
    // The rest keeps the tray base's defaults.
    const tray_base::TrayBaseConfig defaults;
    EXPECT_EQ(c.settings_file_name, defaults.settings_file_name);
    EXPECT_EQ(c.main_window_label, "main");
    EXPECT_TRUE(c.default_settings.empty());
    EXPECT_TRUE(c.show_on_startup);
}

// The web view's profile is in the local data folder on Windows and with
// the application's data elsewhere: these tests give both the same place.
class Startup : public AppOnTestShell {
protected:
    void SetUp() override {
        AppOnTestShell::SetUp();
        // Both folder lookups now lead to app_data, so the expected path app_data / "webview"
        // holds on each platform.
        shell.set_local_data_dir(app_data);
    }
};

TEST_F(Startup, MainWindowHasItsExactAttributes) {
    start();
    shell.drain();  // the start-up reveal is queued on the main thread
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"}) << "the declared window is not opened";
    const auto w = shell.window("main");
    // The window is looked up by label and may be absent, so this stops the test before the
    // dereference below.
    ASSERT_TRUE(w);
    const auto& o = w->options;
    EXPECT_EQ(o.label, "main");
    EXPECT_EQ(o.url, build::home_url);
    EXPECT_EQ(o.title, "Fotoloom");
    EXPECT_EQ(o.width, 1280);
    EXPECT_EQ(o.height, 900);
    EXPECT_TRUE(o.resizable);
    EXPECT_FALSE(o.visible) << "created hidden; the tray base reveals it";
    EXPECT_EQ(o.data_dir, app_data / "webview");
    EXPECT_TRUE(fs::is_directory(app_data / "webview"));
    EXPECT_EQ(o.user_agent,
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/131.0.0.0 Safari/537.36");
    EXPECT_EQ(o.user_agent->size(), 111u);
    EXPECT_TRUE(o.on_download);
    EXPECT_TRUE(o.on_new_window);
    EXPECT_TRUE(w->visible) << "revealed at the end of a normal start";
}

// The home page's first request carries the restored session: the web view
// holds it until the restore has handed its cookies over, each with its
// scope.
class FirstLoad : public AppOnTestShell {
protected:
    // The cookies the profile held when the held first load was released.
    std::optional<std::vector<shell::Cookie>> cookies_at_release() {
        // The release may come after start() has returned, so it is polled every 10 ms. After 30
        // seconds the empty result fails the caller's assertion instead of hanging the test run.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // The snapshot stays empty until the release, which keeps "not released yet" apart
            // from "released with no cookies"; the second is a present but empty list.
            if (auto w = shell.window("main"); w && w->cookies_at_release) return w->cookies_at_release;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }
};

TEST_F(FirstLoad, IsReleasedOnceTheRestoredCookiesAreSet) {
    fs::create_directories(app_data);
    const std::vector<cookies::StoredCookie> saved = {
        {"sid", "s", "fotoloom.com", "/", true, true, 4102444800, "lax", false},
        {"host", "h", "www.fotoloom.com", "/", true, false, 4102444800, "strict", true},
    };
    // The file must be complete before start(), because the restore reads it then. The temporary
    // stream closes at the end of this statement, and binary mode keeps line ends unchanged on
    // Windows.
    std::ofstream(app_data / "cookies.json", std::ios::binary) << cookies::serialise_cookies(saved);
    start();
    EXPECT_GT(shell.window("main")->options.hold_first_load, std::chrono::milliseconds(0));
    const auto held = cookies_at_release();
    ASSERT_TRUE(held);
    std::vector<std::string> domains;
    for (const auto& c : *held) domains.push_back(c.name + " " + c.domain.value_or(""));
    EXPECT_EQ(domains, (std::vector<std::string>{"sid .fotoloom.com", "host www.fotoloom.com"}));
}

TEST_F(FirstLoad, IsReleasedWithoutACookieFile) {
    start();
    const auto held = cookies_at_release();
    ASSERT_TRUE(held) << "a start without saved cookies is not held to the bound";
    EXPECT_TRUE(held->empty());
}

TEST_F(Startup, StartMinimisedKeepsTheWindowHidden) {
    start({"fotoloom", "--start-minimised"});
    // A finished home page load is reported as well, so the test also shows that loading does not
    // reveal the window.
    shell.page_load("main", shell::PageLoadEvent::Kind::finished, std::string(build::home_url));
    // A reveal would be queued on the main thread; without draining, the check below could pass
    // before it ran.
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);
    EXPECT_TRUE(shell.tray("main-tray")) << "the tray icon is shown as usual";
}

TEST_F(Startup, TrayAndPluginsAreSetUp) {
    start();
    const auto tray = shell.tray("main-tray");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->options.tooltip, "Fotoloom");
    std::vector<std::string> ids;
    for (const auto& item : tray->options.menu) ids.push_back(item.id);
    EXPECT_THAT(ids, Contains("extra:refresh"));
    EXPECT_THAT(ids, Not(Contains("hide")));
    EXPECT_THAT(ids, Not(Contains("always-on-top")));
    EXPECT_TRUE(shell.notifications_enabled());
    EXPECT_TRUE(shell.links_intercepted());
    EXPECT_TRUE(fs::exists(app_data / "settings.json")) << "the tray base was initialised";
}

TEST_F(Startup, ClosingTheMainWindowHidesIt) {
    start();
    // False means the close was refused: the window keeps its label in the list and is only
    // hidden.
    EXPECT_FALSE(shell.request_close("main"));
    shell.drain();  // the hide is queued on the main thread
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
    EXPECT_FALSE(shell.window("main")->visible);
}

TEST_F(Startup, ASecondMainWindowCannotBeCreated) {
    auto app = start();
    // The outer optional tells a callback that never ran from a creation that ran and failed.
    std::optional<shell::Result<shell::Window>> again;
    ASSERT_TRUE(shell.on_main([&] { again = create_main_window(app); }));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->ok());
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(Startup, DataFolderThatCannotBeCreatedIsIgnored) {
    fs::create_directories(app_data);
    // A regular file holding the name makes creating the folder fail. The window must still open,
    // and it is given the same path.
    std::ofstream(app_data / "webview") << "a file where the folder should be";
    start();
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(shell.window("main")->options.data_dir, app_data / "webview");
}

// The entry point itself, run on the shell's main thread.
class Run : public AppOnTestShell {
protected:
    void run_app(std::vector<std::string> args = {"fotoloom"}) {
        // The arguments are captured by value because the loop may still use them after run_app
        // has returned.
        shell.start_loop([this, args] { return run(shell.builder(), args); });
    }
};

// The working folder is the install folder or the system's: a profile
// there would be shared, read-only or lost.
TEST_F(Run, WithoutADataFolderTheStartFailsAndWritesNothingInTheWorkingFolder) {
    shell.set_app_data_dir(shell::error("no roaming folder"));
    shell.set_local_data_dir(shell::error("no local folder"));
    const fs::path working = temp.path() / "working";
    fs::create_directories(working);
    WorkingDirectory in(working);
    ::testing::internal::CaptureStderr();
    run_app();
    const auto status = shell.wait_exit(std::chrono::seconds(30));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_THAT(err, HasSubstr("Failed to setup app: "));
    EXPECT_EQ(shell.start_failures().size(), 1u);
    EXPECT_TRUE(fs::is_empty(working)) << "nothing in the working folder";
}

TEST_F(Run, QuitEndsWithStatusZero) {
    run_app();
    ASSERT_TRUE(shell.wait_ready());
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
    ASSERT_TRUE(shell.click_menu("main-tray", "quit"));
    EXPECT_EQ(shell.wait_exit(std::chrono::seconds(30)), 0);
}

// An update that started this copy waits for the event named after its
// process: it is set once the window and the tray are up.
shell::os::NamedEvent started_event() {
    // The name is built from the application's identifier and this process's id. The application
    // runs inside the test process, so it arrives at the same name.
    auto event = shell::os::NamedEvent::create(
        tray_base::updater::started_event_name(make_config().identifier, shell::os::process_id()));
    EXPECT_TRUE(event.ok()) << event.error();
    return std::move(event.value());
}

TEST_F(Run, AStartSaysSoOnceWindowAndTrayAreUp) {
    // The event is created before the run, so it already exists when the start looks for it.
    auto started = started_event();
    run_app();
    ASSERT_TRUE(shell.wait_ready());
    EXPECT_TRUE(started.wait(std::chrono::seconds(30)));
    EXPECT_TRUE(shell.window("main"));
    EXPECT_TRUE(shell.tray("main-tray"));
    ASSERT_TRUE(shell.click_menu("main-tray", "quit"));
    EXPECT_EQ(shell.wait_exit(std::chrono::seconds(30)), 0);
}

TEST_F(Run, SetupErrorEndsTheStart) {
    auto started = started_event();
    // A settings file that cannot be read: a folder in its place.
    fs::create_directories(app_data / "settings.json");
    ::testing::internal::CaptureStderr();
    run_app();
    const auto status = shell.wait_exit(std::chrono::seconds(30));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_THAT(err, HasSubstr("Failed to setup app: "));
    const auto told = shell.start_failures();
    ASSERT_EQ(told.size(), 1u) << "the user is told, where a program may have no console";
    EXPECT_THAT(told[0], ::testing::StartsWith("Failed to setup app: "));
    EXPECT_TRUE(shell.window_labels().empty()) << "nothing after the failed step ran";
    EXPECT_FALSE(shell.tray("main-tray"));
    EXPECT_FALSE(started.wait(std::chrono::milliseconds(0))) << "a start that failed said it had started";
}

TEST_F(Run, SetupErrorFromTheMainWindow) {
    // Another window labelled "main" exists before the setup step creates it.
    auto builder = shell.builder();
    assemble(builder);
    // Set after assemble so that this step is the one that runs. It takes the label main first and
    // then calls the real setup, whose own window creation fails on the duplicate.
    builder.setup([](shell::App& app) -> shell::Result<void> {
        shell::WindowOptions other;
        other.label = "main";
        other.url = "https://x.example/";
        auto first = app.create_window(other);
        if (!first) return first.err();
        return setup(app);
    });
    auto app = builder.build(make_config(), {"fotoloom"});
    ASSERT_TRUE(app.ok()) << app.error();
    ::testing::internal::CaptureStderr();
    // The lambda holds its own copy of the built application and is mutable because run needs
    // non-const access to it.
    shell.start_loop([app]() mutable { return shell::Builder::run(app.value()); });
    const auto status = shell.wait_exit(std::chrono::seconds(30));
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_THAT(err, HasSubstr("Failed to setup app: "));
    // The message has to name the label, which ties the failure to the window rather than to
    // another setup step.
    EXPECT_THAT(err, HasSubstr("main"));
    // The failed window ends the setup before a tray icon appears.
    EXPECT_FALSE(shell.tray("main-tray"));
}

}  // namespace
}  // namespace fotoloom::testing
