// Setting the tray base up: the builder's plugins, init_tray_base and its
// settings folder, the failures that stop the start, the second launch.

#include <gtest/gtest.h>

#include <atomic>

#include "shell/plugins.hpp"
#include "support.hpp"

namespace tray_base {
namespace {

using shell::testing::TestShell;
using test::ScratchDir;

// The order of the plugins is the start's (StartOrder in tests/app); here,
// that those with an effect have it once the application is built.
TEST(ConfigureBuilder, ThePluginsTakeEffect) {
    TestShell shell;
    shell::Builder builder = shell.builder();
    configure_builder(builder);
    shell::App app = shell.start(std::move(builder), test::test_config());
    EXPECT_TRUE(shell.links_intercepted());
    EXPECT_TRUE(app.state<shell::Autostart>());
}

TEST(InitTrayBase, RegistersTheStateFromTheConfiguration) {
    // The window flags belong to the whole process, so values left by an earlier test in the same
    // run would otherwise carry over into this start.
    test::reset_window_flags();
    ScratchDir dir;
    TestShell shell;
    // Neither "nested" nor "app" exists at this point, since ScratchDir makes only its own folder.
    // The regular-file check further down therefore passes only if both levels are created during
    // the start.
    shell.set_app_data_dir(dir / "nested" / "app");
    test::StartOptions options;
    options.config = test::fotoloom_config();
    options.config.settings_file_name = "prefs.json";
    shell::App app = test::start_app(shell, options);

    auto state = app.state<TrayBaseState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->app_name, "Fotoloom");
    EXPECT_EQ(state->settings_path, dir / "nested" / "app" / "prefs.json");
    EXPECT_EQ(state->main_window_label, "main");
    EXPECT_FALSE(state->include_hide_item);
    EXPECT_FALSE(state->include_always_on_top_item);
    EXPECT_TRUE(state->show_on_startup);
    // The one entry is the "refresh" item from fotoloom_config; the hook on the next line is empty
    // because that configuration sets none.
    EXPECT_EQ(state->extra_items->copy().size(), 1u);
    EXPECT_FALSE(state->before_quit_hook->copy());
    EXPECT_TRUE(std::filesystem::is_regular_file(state->settings_path));
    ASSERT_TRUE(app.state<QuittingFlag>());
    EXPECT_FALSE(app.state<QuittingFlag>()->value);
}

// The setup step fails as the application's would: a message and status 1.
std::optional<int> start_expecting_failure(TestShell& shell, test::StartOptions options) {
    shell::Builder builder = shell.builder();
    configure_builder(builder);
    builder.setup([options](shell::App& app) -> shell::Result<void> {
        // The first error ends the step, so create_tray runs only once the settings are in place.
        // A folder in the way of the settings file fails here, a missing icon fails in the next
        // call.
        if (auto r = init_tray_base(app, options.config); !r) return r;
        return create_tray(app, "Fotoloom");
    });
    auto app = builder.build(test::test_config(options.with_icon), options.args);
    // An empty result stands for a failed build. It compares unequal to 1, so it cannot pass for a
    // failed setup step.
    if (!app) return std::nullopt;
    shell::App handle = *app;
    shell.start_loop([handle]() mutable { return shell::Builder::run(handle); });
    return shell.wait_exit();
}

TEST(InitTrayBase, ASettingsPathThatIsAFolderStopsTheStart) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "settings.json");
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    ::testing::internal::CaptureStderr();
    auto status = start_expecting_failure(shell, {});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // With position 0, rfind can match only at the very start, so a result of 0 means the output
    // begins with this prefix. The rest of the message is left open here, unlike in the missing
    // icon test below.
    EXPECT_EQ(err.rfind("Failed to setup app: ", 0), 0u) << err;
}

// A program started at login works in the system's folder, one started
// from its shortcut in its install folder: neither takes the settings.
TEST(InitTrayBase, WithoutAnAppDataFolderTheStartFailsAndTheWorkingFolderStaysEmpty) {
    ScratchDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    std::optional<int> status;
    {
        TestShell shell;  // no application data folder
        ::testing::internal::CaptureStderr();
        status = start_expecting_failure(shell, {});
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.rfind("Failed to setup app: settings folder: ", 0), 0u) << err;
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(CreateTray, NoDefaultIconStopsTheStart) {
    ScratchDir dir;
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    test::StartOptions options;
    options.with_icon = false;
    ::testing::internal::CaptureStderr();
    auto status = start_expecting_failure(shell, options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Failed to setup app: asset not found: default window icon\n");
}

TEST(SecondLaunch, ShowsTheWindowAndIgnoresItsArguments) {
    for (bool started_minimised : {false, true}) {
        test::reset_window_flags();
        ScratchDir dir;
        TestShell shell;
        shell.set_app_data_dir(dir.path());
        test::StartOptions options;
        options.config = test::fotoloom_config();
        if (started_minimised) options.args.push_back("--start-minimised");
        shell::App app = test::start_app(shell, options);
        // The window is created hidden and the window settings are not applied, so it is hidden in
        // both rounds and only the second launch can show it.
        ASSERT_FALSE(shell.window("main")->visible);

        // The flag is passed in both rounds: if the second launch obeyed its arguments, the window
        // would have a reason to stay hidden.
        ASSERT_TRUE(shell.second_launch({"fotoloom", "--start-minimised"}, "/elsewhere"));
        ASSERT_TRUE(test::eventually([&] { return shell.window("main")->visible; }));
        // Visibility can turn true before the focus is set, so focused is read only after the
        // queued work has run.
        shell.drain();  // the rest of the show procedure
        EXPECT_TRUE(shell.window("main")->focused);
        EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
    }
}

// `fotoloom --quit` quits the running copy as the tray's Quit does (its
// hook runs); other arguments, such as those of the login start, show it.
TEST(SecondLaunch, AskingToQuitQuitsTheRunningCopy) {
    test::reset_window_flags();
    ScratchDir dir;
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    test::StartOptions options;
    options.config = test::fotoloom_config();
    shell::App app = test::start_app(shell, options);
    std::atomic<bool> hook_ran{false};
    set_before_quit_hook(app, [&hook_ran] { hook_ran = true; });
    ASSERT_TRUE(shell.second_launch({"fotoloom", "--quit"}, "/elsewhere"));
    EXPECT_EQ(shell.wait_exit(), 0);
    EXPECT_TRUE(hook_ran);
    EXPECT_FALSE(shell.window("main")->visible) << "not shown on its way out";
}

TEST(AsksToQuit, NeedsTheExactArgumentAfterTheProgram) {
    const struct {
        std::vector<std::string> args;
        bool quits;
    } cases[] = {
        {{"fotoloom", "--quit"}, true},
        {{"fotoloom", "--start-minimised", "--quit"}, true},
        {{"fotoloom"}, false},
        {{"--quit"}, false},  // a program that is itself called so
        {{"fotoloom", "--quit-running"}, false},
        {{"fotoloom", "--QUIT"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(asks_to_quit(c.args), c.quits) << c.args.back();
}

}  // namespace
}  // namespace tray_base
