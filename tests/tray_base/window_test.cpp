// The main window: show and hide procedures, close-to-tray, focus, always on
// top and opacity.

#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace tray_base {
namespace {

using Calls = std::vector<std::string>;
using shell::testing::TestShell;
using test::ScratchDir;

// The page-style scripts a window ran (the update thread's events run scripts too).
Calls page_scripts(const shell::testing::WindowRecord& window) {
    // Filters by prefix and keeps the order, so `back()` on the result is the latest opacity
    // script.
    Calls out;
    for (const auto& script : window.scripts) {
        if (script.starts_with("document.documentElement")) out.push_back(script);
    }
    return out;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `window_flags()` takes no app, so the flags are shared by the tests of a process and
        // would carry over from the one before.
        test::reset_window_flags();
        shell.set_app_data_dir(dir.path());
    }
    shell::App start(const std::string& settings = "{}", test::StartOptions options = {}) {
        // The settings must be on disk before the app starts. Each call overwrites the file, so a
        // test about a second start must not come through here.
        test::write_text(dir / "settings.json", settings);
        return test::start_app(shell, options);
    }
    // The window's calls from now on.
    Calls calls_since(std::size_t from) {
        Calls all = shell.window("main")->calls;
        // `min` keeps the start within the list: a count past the end gives an empty result
        // instead of an invalid iterator.
        return Calls(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    }

    // Declared before `shell`, so it is destroyed after it, and the folder outlives the shell that
    // uses it.
    ScratchDir dir;
    TestShell shell;
};

TEST_F(WindowTest, ShowRaisesTheWindowWithoutLeavingItOnTop) {
    shell::App app = start(R"({"opacity": 0.5})");
    show_main_window(app);
    shell.drain();
    // The window goes on top before it takes the focus and comes off again after it. The alpha is
    // 0.5 * 255 = 127.5, rounded to 128.
    EXPECT_EQ(calls_since(0),
              (Calls{"unminimize", "show", "set_always_on_top(true)", "set_focus", "set_always_on_top(false)",
                     "set_always_on_top(false)", "set_alpha(128)"}));
    auto window = shell.window("main");
    EXPECT_TRUE(window->visible);
    EXPECT_FALSE(window->always_on_top);
    EXPECT_TRUE(window_flags().main_window_shown);
    EXPECT_TRUE(window_flags().main_window_active);
}

TEST_F(WindowTest, ShowKeepsAStoredAlwaysOnTop) {
    shell::App app = start(R"({"alwaysOnTop": true})");
    show_main_window(app);
    shell.drain();
    // With the setting stored there is no on-top call at all, so nothing takes the window down,
    // not even for a moment. No stored opacity means 255.
    EXPECT_EQ(calls_since(0), (Calls{"unminimize", "show", "set_focus", "set_alpha(255)"}));
}

TEST_F(WindowTest, ShowWithNoWindowGivesUpAndLeavesTheFlags) {
    test::StartOptions options;
    options.create_window = false;
    shell::App app = start("{}", options);
    shell.on_main([&] { show_main_window(app); });
    shell.drain();
    // Flags set without a window would claim that something is on the screen.
    EXPECT_FALSE(window_flags().main_window_shown);
    EXPECT_FALSE(window_flags().main_window_active);
}

TEST_F(WindowTest, FindFallsBackToTheFirstListedWindow) {
    test::StartOptions options;
    options.create_window = false;
    shell::App app = start("{}", options);
    EXPECT_FALSE(find_main_window(app));
    test::open_window(shell, app, "other", false);
    test::open_window(shell, app, "second", false);
    ASSERT_TRUE(find_main_window(app));
    EXPECT_EQ(find_main_window(app)->label(), "other");
    // `main` is opened last and still wins, so the label goes before the list order. The order
    // counts only while no window has the label.
    test::open_window(shell, app, "main");
    EXPECT_EQ(find_main_window(app)->label(), "main");
}

TEST_F(WindowTest, HideHidesAndClearsActiveOnly) {
    shell::App app = start();
    show_main_window(app);
    shell.drain();
    // Taken after the drain, so that the calls made by showing the window are not counted as part
    // of hiding it.
    const std::size_t before = shell.window("main")->calls.size();
    hide_main_window(app);
    shell.drain();
    EXPECT_EQ(calls_since(before), (Calls{"hide"}));
    EXPECT_FALSE(shell.window("main")->visible);
    EXPECT_FALSE(window_flags().main_window_active);
    // `main_window_shown` records that the window has been shown at some time, and hiding does not
    // take that back. `main_window_active` follows the present state.
    EXPECT_TRUE(window_flags().main_window_shown);
}

TEST_F(WindowTest, ShowAndHideRunOnTheCallingThreadOnceTheLoopHasEnded) {
    shell::App app = start();
    app.exit(0);
    // The loop must have ended before the calls below. The flags are then read without a drain,
    // which holds only if the work ran on this thread.
    ASSERT_EQ(shell.wait_exit(), 0);
    show_main_window(app);  // the shell's window calls fail quietly now
    EXPECT_TRUE(window_flags().main_window_shown);
    hide_main_window(app);
    EXPECT_FALSE(window_flags().main_window_active);
}

TEST_F(WindowTest, CloseHidesTheMainWindowOnly) {
    shell::App app = start();
    show_main_window(app);
    test::open_window(shell, app, "other");
    // `request_close` tells whether the close went through: false means that the app held it back
    // and hid the window instead.
    EXPECT_FALSE(shell.request_close("main"));
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);
    EXPECT_FALSE(shell.window("main")->destroyed);
    EXPECT_TRUE(shell.request_close("other"));
}

// Closing looks like quitting: the first close to the tray of all starts
// says that the application keeps running, and no later one does.
TEST_F(WindowTest, TheFirstCloseToTheTraySaysSoOnceForGood) {
    test::StartOptions options;
    options.config.app_name = "Fotoloom";
    shell::App app = start("{}", options);
    show_main_window(app);
    // The first close happens while notifications fail. That must not use up the hint, so the
    // second close shows it and the third stays silent: three closes, one notification.
    shell.fail_notifications(true);
    EXPECT_FALSE(shell.request_close("main"));
    EXPECT_TRUE(shell.notifications().empty());
    shell.fail_notifications(false);
    show_main_window(app);
    EXPECT_FALSE(shell.request_close("main")) << "a hint that was not seen is tried again";
    show_main_window(app);
    EXPECT_FALSE(shell.request_close("main"));
    const auto shown = shell.notifications();
    ASSERT_EQ(shown.size(), 1u) << "once";
    EXPECT_EQ(shown[0].title, "Fotoloom");
    EXPECT_EQ(shown[0].body, "Fotoloom keeps running in the notification area.");
    hide_main_window(app);
    EXPECT_EQ(shell.notifications().size(), 1u);

    TestShell later;
    later.set_app_data_dir(dir.path());
    // Calls `start_app` directly because `start()` would write `settings.json` anew. The folder
    // has to stay as the first run left it, since only that links the two shells.
    shell::App again = test::start_app(later, options);
    show_main_window(again);
    EXPECT_FALSE(later.request_close("main"));
    later.drain();
    EXPECT_TRUE(later.notifications().empty()) << "remembered across starts";
}

// A desktop without a notification area shows no tray: a close minimises
// the window, where the taskbar or dock still has it, and says nothing of a
// notification area. Once a host shows the icon, a close goes to the tray.
TEST_F(WindowTest, WithoutATrayHostCloseMinimisesWithoutTheHint) {
    test::StartOptions options;
    options.config.app_name = "Fotoloom";
    shell::App app = start("{}", options);
    show_main_window(app);
    shell.drain();
    shell.set_tray_hosted(main_tray_id, false);
    EXPECT_FALSE(shell.request_close("main"));
    shell.drain();
    auto window = shell.window("main");
    // A minimised window still counts as visible; only hiding it clears that flag.
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->minimised);
    EXPECT_FALSE(window->destroyed);
    EXPECT_TRUE(shell.notifications().empty());

    // The close without a host must not have used up the hint: the first close that really goes to
    // the tray still gives it.
    shell.set_tray_hosted(main_tray_id, true);
    show_main_window(app);
    EXPECT_FALSE(shell.request_close("main"));
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);
    ASSERT_EQ(shell.notifications().size(), 1u);
    EXPECT_EQ(shell.notifications()[0].body, "Fotoloom keeps running in the notification area.");
}

TEST_F(WindowTest, HidingFromTheMenuOrAQuitGivesNoHint) {
    shell::App app = start();
    show_main_window(app);
    hide_main_window(app);
    shell.drain();
    // With the quitting flag set the close is let through. Were it held back, the main window
    // would keep the application from ending.
    app.state<QuittingFlag>()->value = true;
    EXPECT_TRUE(shell.request_close("main"));
    EXPECT_TRUE(shell.notifications().empty());
}

TEST_F(WindowTest, FocusOfTheMainWindowIsTracked) {
    shell::App app = start();
    test::open_window(shell, app, "other");
    shell.set_focus("main", true);
    EXPECT_TRUE(window_flags().main_window_active);
    // `other` loses the focus here. Its event must not clear the flag, which belongs to the main
    // window alone.
    shell.set_focus("other", false);
    EXPECT_TRUE(window_flags().main_window_active);
    shell.set_focus("main", false);
    EXPECT_FALSE(window_flags().main_window_active);
}

TEST_F(WindowTest, CustomMainWindowLabel) {
    test::StartOptions options;
    options.config.main_window_label = "primary";
    // The default options also create a window labelled `main`. Under this configuration it is an
    // ordinary window, so its close goes through while that of `primary` is held back.
    shell::App app = start("{}", options);
    test::open_window(shell, app, "primary");
    EXPECT_EQ(find_main_window(app)->label(), "primary");
    EXPECT_FALSE(shell.request_close("primary"));
    EXPECT_TRUE(shell.request_close("main"));
}

TEST_F(WindowTest, AlwaysOnTopFollowsTheCall) {
    shell::App app = start();
    set_window_always_on_top(app, true);
    shell.drain();
    EXPECT_TRUE(shell.window("main")->always_on_top);
    set_window_always_on_top(app, false);
    shell.drain();
    EXPECT_FALSE(shell.window("main")->always_on_top);
}

TEST(OpacityAlpha, RoundsHalvesAwayFromZeroAndLimits) {
    // Opacity times 255, rounded: 0.35 gives 89.25 and so 89, 0.85 gives 216.75 and so 217, 0.002
    // gives 0.51 and so 1. Values outside 0 to 1 are limited first, and NaN counts as opaque, so a
    // broken value does not make the window vanish.
    const std::vector<std::pair<double, int>> cases = {
        {1.0, 255}, {0.5, 128}, {0.35, 89}, {0.0, 0},    {0.001, 0},
        {0.002, 1}, {1.5, 255}, {-0.2, 0},  {0.85, 217}, {std::nan(""), 255},
    };
    for (auto [opacity, alpha] : cases) EXPECT_EQ(opacity_alpha(opacity), alpha) << "opacity " << opacity;
}

TEST(PageOpacityText, IsTheShortestDecimalWithoutExponent) {
    // The text must read back as the same double. That takes one digit for 0.5 but all sixteen for
    // 0.7000000000000001. 1e-7 is written out because default formatting would give an exponent.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1"},
        {0.0, "0"},
        {0.5, "0.5"},
        {0.35, "0.35"},
        {0.7000000000000001, "0.7000000000000001"},
        {1e-7, "0.0000001"},
    };
    for (auto [opacity, text] : cases) EXPECT_EQ(page_opacity_text(opacity), text);
}

struct PageOpacityCase {
    double opacity;
    bool alpha_supported;
    // Empty where the window takes no alpha; the check is then skipped.
    std::optional<int> alpha;
    std::string script;
};

TEST_F(WindowTest, PageOpacityUsesTheWindowOrFadesThePage) {
    // Only one of the two may fade. Where the window takes alpha, the style is cleared, or the
    // page would be faded twice. Otherwise the page gets the opacity, limited to 0 to 1: 1.5
    // becomes '1' and -1.0 becomes '0'.
    const std::vector<PageOpacityCase> cases = {
        {1.0, true, 255, "document.documentElement.style.opacity = '';"},
        {0.5, true, 128, "document.documentElement.style.opacity = '';"},
        {0.5, false, std::nullopt, "document.documentElement.style.opacity = '0.5';"},
        {1.0, false, std::nullopt, "document.documentElement.style.opacity = '1';"},
        {1.5, false, std::nullopt, "document.documentElement.style.opacity = '1';"},
        {-1.0, false, std::nullopt, "document.documentElement.style.opacity = '0';"},
    };
    shell::App app = start();
    for (const auto& c : cases) {
        shell.set_alpha_supported(c.alpha_supported);
        shell.on_main([&] { apply_page_opacity(app, c.opacity); });
        auto window = shell.window("main");
        if (c.alpha) {
            EXPECT_EQ(window->alpha, static_cast<std::uint8_t>(*c.alpha)) << c.opacity;
        }
        // One window serves all cases and its scripts pile up, so only the last one belongs to
        // this case.
        EXPECT_EQ(page_scripts(*window).back(), c.script) << c.opacity;
    }
}

TEST_F(WindowTest, ApplyWindowSettingsAppliesTheStoredValues) {
    test::StartOptions options;
    options.apply_window_settings = true;
    options.args = {"fotoloom", "--start-minimised"};  // keeps the reveal out of the way
    shell::App app = start(R"({"opacity": 0.5})", options);
    auto window = shell.window("main");
    // The full list is compared, so an extra `show` or `set_focus` would fail here as well.
    EXPECT_EQ(window->calls, (Calls{"set_always_on_top(false)", "set_alpha(128)"}));
    EXPECT_EQ(page_scripts(*window), (Calls{"document.documentElement.style.opacity = '';"}));
    EXPECT_FALSE(window->visible);
}

TEST(LaunchedMinimised, NeedsTheExactArgument) {
    // The whole argument must match, letter case included. It counts at any position, even the
    // first, where the program name usually stands.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"fotoloom"}, false},
        {{"fotoloom", "--start-minimised"}, true},
        {{"--start-minimised"}, true},
        {{"fotoloom", "--start-minimized"}, false},
        {{"fotoloom", "--start-minimised=1"}, false},
        {{"fotoloom", "--START-MINIMISED"}, false},
    };
    for (const auto& [args, expected] : cases) {
        // The arguments are handed over at the start, so each case needs a shell of its own.
        TestShell shell;
        shell::App app = shell.start(shell.builder(), test::test_config(), args);
        EXPECT_EQ(launched_minimised(app), expected) << args.back();
    }
}

}  // namespace
}  // namespace tray_base
