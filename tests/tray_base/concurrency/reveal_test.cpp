// The three reveal paths at start (the start-up reveal, the retry thread and
// the first finished page load), with and without a minimised start.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "support.hpp"

namespace tray_base {
namespace {

using shell::testing::TestShell;
using test::ScratchDir;

// Long enough for the retry thread's last round (about 1750 ms) to be over.
constexpr auto retries_over = std::chrono::milliseconds(2300);

long show_calls(TestShell& shell) {
    auto calls = shell.window("main")->calls;
    return std::count(calls.begin(), calls.end(), "show");
}

struct RevealCase {
    std::string name;
    bool argument;         // "--start-minimised" on the command line
    bool setting;          // "startMinimised" in the settings file
    bool show_on_startup;  // the configuration's switch
    bool revealed;
};

void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }

class Reveal : public ::testing::TestWithParam<RevealCase> {
protected:
    void SetUp() override { test::reset_window_flags(); }
};

TEST_P(Reveal, FollowsTheArgumentTheSettingAndTheConfiguration) {
    const RevealCase& c = GetParam();
    ScratchDir dir;
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    test::write_text(dir / "settings.json", c.setting ? R"({"startMinimised": true})" : "{}");
    test::StartOptions options;
    options.config = test::fotoloom_config();
    options.config.show_on_startup = c.show_on_startup;
    options.apply_window_settings = true;
    if (c.argument) options.args.push_back("--start-minimised");
    shell::App app = test::start_app(shell, options);

    shell.drain();
    EXPECT_EQ(shell.window("main")->visible, c.revealed);
    shell.page_load("main", shell::PageLoadEvent::Kind::started, "https://example.test/");
    shell.page_load("main", shell::PageLoadEvent::Kind::finished, "https://example.test/");
    std::this_thread::sleep_for(retries_over);
    shell.drain();
    EXPECT_EQ(shell.window("main")->visible, c.revealed);
    // Once revealed, neither the retries nor the page load show it again.
    EXPECT_EQ(show_calls(shell), c.revealed ? 1 : 0);
    // The argument never changes the stored setting.
    auto menu = shell.tray("main-tray")->options.menu;
    auto item = std::find_if(menu.begin(), menu.end(), [](auto& i) { return i.id == "start-minimised"; });
    EXPECT_EQ(item->checked, c.setting);

    if (!c.revealed) {
        // The tray icon still brings the window up.
        using E = shell::TrayIconEvent;
        shell.tray_icon_event("main-tray", E{E::Kind::click, E::Button::left, E::ButtonState::up});
        ASSERT_TRUE(test::eventually([&] { return shell.window("main")->visible; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, Reveal,
                         ::testing::Values(RevealCase{"normal", false, false, true, true},
                                           RevealCase{"argument", true, false, true, false},
                                           RevealCase{"setting", false, true, true, false},
                                           RevealCase{"both", true, true, true, false},
                                           RevealCase{"not_on_startup", false, false, false, false}),
                         [](const auto& case_info) { return case_info.param.name; });

TEST(RevealRetry, ShowsAWindowThatWasNotThereAtFirst) {
    test::reset_window_flags();
    ScratchDir dir;
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    test::StartOptions options;
    options.create_window = false;
    options.apply_window_settings = true;
    shell::App app = test::start_app(shell, options);
    EXPECT_FALSE(window_flags().main_window_shown);

    test::open_window(shell, app, "main", false);
    ASSERT_TRUE(test::eventually([&] { return shell.window("main")->visible; }));
    std::this_thread::sleep_for(retries_over);  // let the retry thread end
}

TEST(RevealAtStartup, RunsOnce) {
    test::reset_window_flags();
    ScratchDir dir;
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    test::StartOptions options;
    options.apply_window_settings = true;
    shell::App app = test::start_app(shell, options);
    ASSERT_TRUE(test::eventually([&] { return shell.window("main")->visible; }));
    hide_main_window(app);
    shell.drain();
    shell.on_main([&] { reveal_at_startup(app); });
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);
    std::this_thread::sleep_for(retries_over);
}

TEST(PageLoad, RevealsAWindowThatNothingHasShown) {
    test::reset_window_flags();
    ScratchDir dir;
    TestShell shell;
    shell.set_app_data_dir(dir.path());
    shell::App app = test::start_app(shell, {});  // no start-up reveal
    test::open_window(shell, app, "other");

    shell.page_load("main", shell::PageLoadEvent::Kind::started, "https://example.test/");
    shell.page_load("other", shell::PageLoadEvent::Kind::finished, "https://example.test/");
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);

    shell.page_load("main", shell::PageLoadEvent::Kind::finished, "https://example.test/");
    ASSERT_TRUE(test::eventually([&] { return shell.window("main")->visible; }));

    // Later loads leave a window the user has hidden alone.
    hide_main_window(app);
    shell.page_load("main", shell::PageLoadEvent::Kind::finished, "https://example.test/next");
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);
}

}  // namespace
}  // namespace tray_base
