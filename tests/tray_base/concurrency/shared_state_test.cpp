// The tray base's state used from several threads at once, as the retry
// thread, the update thread, the quit thread and the menu use it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support.hpp"

namespace tray_base {
namespace {

using shell::testing::TestShell;
using test::ScratchDir;

TEST(SharedState, ToggleShowHideAndHooksFromManyThreads) {
    test::reset_window_flags();
    ScratchDir dir;
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    shell::App app = test::start_app(shell, {});
    std::atomic<int> hook_runs = 0;
    constexpr int rounds = 200;

    // Bounded rounds: show and hide queue work on the main thread, which must
    // keep up with the menu clicks below.
    std::vector<std::thread> workers;
    workers.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            show_main_window(app);
            hide_main_window(app);
        }
    });
    workers.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            set_before_quit_hook(app, [&] { ++hook_runs; });
            run_before_quit_hook(app, false);
        }
    });
    workers.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
            EXPECT_TRUE(build_tray_menu(app).ok());
            (void)window_flags().main_window_active.load();
        }
    });

    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(shell.click_menu("main-tray", i % 2 ? "always-on-top" : "start-minimised"));
        shell.set_focus("main", i % 3 == 0);
    }
    for (auto& w : workers) w.join();
    shell.drain();

    EXPECT_EQ(hook_runs, rounds);
    // Twenty toggles of each leave both where they started, in memory, in
    // the file and in the menu.
    auto state = app.state<TrayBaseState>();
    PersistedSettings live = state->settings->copy();
    EXPECT_FALSE(live.always_on_top);
    EXPECT_FALSE(live.start_minimised);
    auto stored = load_settings(state->settings_path, {});
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(*stored, live);
    const shell::Menu menu = shell.tray("main-tray")->options.menu;
    for (const auto& item : menu) EXPECT_FALSE(item.checked) << item.id;
}

}  // namespace
}  // namespace tray_base
