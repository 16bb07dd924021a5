// The tray icon and its menu: items, the toggles, the extra items and the
// events the menu emits.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "shell/os.hpp"
#include "support.hpp"
#include "unreadable_file.hpp"

namespace tray_base {
namespace {

using nlohmann::json;
using shell::MenuItem;
using shell::testing::TestShell;
using test::read_text;
using test::ScratchDir;

// Every payload an event carried, recorded from any thread.
class EventLog {
public:
    // The callback keeps a pointer to this log, so the log must outlive every event of that name
    // that can still arrive.
    void listen(const shell::App& app, const std::string& name) {
        app.listen(name, [this, name](const std::string& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(name, payload);
        });
    }
    // Returns a copy made under the lock, so a test can compare it while another thread is still
    // recording.
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// Each test gets its own folder and shell. The window flags belong to the process, so SetUp clears
// what an earlier test left before any application starts.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_window_flags();
        shell.set_app_data_dir(dir.path());
    }
    // The application comes up with its main window hidden and its tray in place, so a test that
    // finds the window visible knows that something showed it.
    shell::App start(TrayBaseConfig config) {
        test::StartOptions options;
        options.config = std::move(config);
        return test::start_app(shell, options);
    }
    // Fetches the menu anew on each call, so a call after a click sees the rebuilt one. The tray
    // must exist.
    shell::Menu menu() { return shell.tray("main-tray")->options.menu; }
    // The result points into `m`, or is null when no item has the id. With a temporary, as in
    // item(menu(), "quit")->checked, it is valid only until the end of that expression, so keep
    // the menu in a variable to hold on to the pointer.
    const MenuItem* item(const shell::Menu& m, const std::string& id) {
        for (auto& i : m)
            if (i.id == id) return &i;
        return nullptr;
    }

    // Declared before the shell and therefore destroyed after it: the folder is still there while
    // the shell shuts down.
    ScratchDir dir;
    TestShell shell;
};

TEST_F(TrayTest, DefaultConfigurationMenu) {
    start(TrayBaseConfig{});
    const shell::Menu expected = {
        MenuItem::normal("show", "Show App"),
        MenuItem::normal("hide", "Hide App"),
        MenuItem::separator(),
        MenuItem::check("always-on-top", "Always on Top", false),
        MenuItem::check("start-minimised", "Start Minimised", false),
        MenuItem::separator(),
        MenuItem::normal("check-updates", "Check for Updates"),
        MenuItem::normal("version", "Version 1.0.2", false),
        MenuItem::normal("quit", "Quit"),
    };
    EXPECT_EQ(menu(), expected);
    // Nothing in this test writes the file, so it exists only because the start created it.
    EXPECT_TRUE(std::filesystem::exists(dir / "settings.json"));
}

TEST_F(TrayTest, ApplicationMenu) {
    std::filesystem::create_directories(dir.path());
    // Both settings are on, but this configuration leaves out the always-on-top item. The menu
    // must therefore show a tick on start-minimised alone and no trace of the other setting.
    test::write_text(dir / "settings.json", R"({"alwaysOnTop": true, "startMinimised": true})");
    start(test::fotoloom_config());
    const shell::Menu expected = {
        MenuItem::normal("show", "Show Fotoloom"),
        MenuItem::separator(),
        MenuItem::check("start-minimised", "Start Minimised", true),
        MenuItem::separator(),
        MenuItem::normal("extra:refresh", "Refresh"),
        MenuItem::separator(),
        MenuItem::normal("check-updates", "Check for Updates"),
        MenuItem::normal("version", "Version 1.0.2", false),
        MenuItem::normal("quit", "Quit"),
    };
    EXPECT_EQ(menu(), expected);
}

TEST_F(TrayTest, TrayIconIdentityAndTooltip) {
    start(test::fotoloom_config());
    auto tray = shell.tray("main-tray");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->options.tooltip, "Fotoloom");
    EXPECT_FALSE(tray->options.menu_on_left_click);
    EXPECT_EQ(tray->options.icon.rgba, test::test_config().default_icon.rgba);
    EXPECT_TRUE(tray->visible);
}

TEST_F(TrayTest, TooltipFallsBackToTheAppName) {
    test::StartOptions options;
    // The name differs from the "Fotoloom" that start_app passes as tooltip, so the value checked
    // below can only come from the configuration.
    options.config.app_name = "Named";
    options.create_tray = false;
    shell::App app = test::start_app(shell, options);
    // Begins as an error, so the assertion also fails if the lambda never runs.
    shell::Result<void> created = shell::error("not run");
    shell.on_main([&] { created = create_tray(app, std::nullopt); });
    ASSERT_TRUE(created.ok()) << created.error();
    EXPECT_EQ(shell.tray("main-tray")->options.tooltip, "Named");
}

TEST_F(TrayTest, NoDefaultIconIsAnError) {
    test::StartOptions options;
    options.with_icon = false;
    // The start must succeed without an icon here, which it does because the setup step skips the
    // tray. The error then comes from the direct call below.
    options.create_tray = false;
    shell::App app = test::start_app(shell, options);
    shell::Result<void> created;
    shell.on_main([&] { created = create_tray(app, "Fotoloom"); });
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error(), "asset not found: default window icon");
}

TEST_F(TrayTest, ExtraItemsAreReportedWithoutTheirPrefix) {
    TrayBaseConfig config = test::fotoloom_config();
    // This id already begins with the prefix. The menu adds another, giving "extra:extra:twice",
    // and the event still reports plain "twice": every leading prefix is removed, not just the
    // first.
    config.extra_items.push_back({"extra:twice", "Twice"});
    shell::App app = start(config);
    EventLog log;
    log.listen(app, "tray:action");

    EXPECT_TRUE(item(menu(), "extra:extra:twice"));
    EXPECT_TRUE(shell.click_menu("main-tray", "extra:refresh"));
    EXPECT_TRUE(shell.click_menu("main-tray", "extra:extra:twice"));
    using Events = std::vector<std::pair<std::string, std::string>>;
    // Payloads are JSON text, so the quotes are part of the expected string.
    EXPECT_EQ(log.events(), (Events{{"tray:action", "\"refresh\""}, {"tray:action", "\"twice\""}}));
    // The event also reaches the web view.
    auto scripts = shell.window("main")->scripts;
    // Two clicks, so two scripts in the main window that name the event.
    EXPECT_EQ(std::count_if(scripts.begin(), scripts.end(),
                            [](auto& script) { return script.find("\"tray:action\"") != std::string::npos; }),
              2);
}

TEST_F(TrayTest, CheckForUpdatesEmitsNull) {
    shell::App app = start(test::fotoloom_config());
    EventLog log;
    log.listen(app, "tray:check-updates");
    EXPECT_TRUE(shell.click_menu("main-tray", "check-updates"));
    using Events = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(log.events(), (Events{{"tray:check-updates", "null"}}));
}

TEST_F(TrayTest, UnknownAndDisabledItemsDoNothing) {
    shell::App app = start(TrayBaseConfig{});
    // The version line is disabled, so the click is refused. The direct calls below go round that
    // check and test the handler's own matching of ids.
    EXPECT_FALSE(shell.click_menu("main-tray", "version"));
    shell.on_main([&] { handle_menu_event(app, "Show"); });  // ids compare exactly
    shell.on_main([&] { handle_menu_event(app, "version"); });
    // Showing a window may be queued work; without the drain the check could pass before a wrongly
    // started show had taken place.
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);
}

TEST_F(TrayTest, AlwaysOnTopToggleWritesTheFileBeforeTheWindowAndTheEvent) {
    shell::App app = start(TrayBaseConfig{});
    std::string file_at_event;
    bool on_top_at_event = false;
    std::string payload;
    // The listener records the file and the window at the moment of the event. Had the event gone
    // out before either change, the recorded value would still be the old one, even though both
    // are right by the time the click returns.
    app.listen("settings:changed", [&](const std::string& p) {
        file_at_event = read_text(dir / "settings.json");
        on_top_at_event = shell.window("main")->always_on_top;
        payload = p;
    });

    ASSERT_TRUE(shell.click_menu("main-tray", "always-on-top"));
    EXPECT_NE(file_at_event.find("\"alwaysOnTop\": true"), std::string::npos) << file_at_event;
    EXPECT_TRUE(on_top_at_event);
    // The payload carries all the settings, not just the one that changed.
    EXPECT_EQ(json::parse(payload),
              json({{"opacity", 1.0}, {"alwaysOnTop", true}, {"startMinimised", false}}));
    EXPECT_TRUE(item(menu(), "always-on-top")->checked);
    // One install when the tray was created and one for the rebuild after the toggle.
    EXPECT_EQ(shell.tray("main-tray")->menu_installs, 2);

    // The second click starts from the saved true and must bring the file, the window and the mark
    // back to false.
    ASSERT_TRUE(shell.click_menu("main-tray", "always-on-top"));
    EXPECT_FALSE(shell.window("main")->always_on_top);
    EXPECT_FALSE(item(menu(), "always-on-top")->checked);
    EXPECT_NE(read_text(dir / "settings.json").find("\"alwaysOnTop\": false"), std::string::npos);
}

TEST_F(TrayTest, ASettingsListenerMayReadTheSettings) {
    // The settings lock is not reentrant: the event goes out after it is released.
    shell::App app = start(TrayBaseConfig{});
    // Stays empty if the listener never runs or the menu cannot be built, so the single comparison
    // with true covers both, as well as a menu built from the old setting.
    std::optional<bool> checked_in_listener;
    app.listen("settings:changed", [&](const std::string&) {
        auto menu = build_tray_menu(app);
        if (menu) checked_in_listener = item(*menu, "always-on-top")->checked;
    });
    ASSERT_TRUE(shell.click_menu("main-tray", "always-on-top"));
    EXPECT_EQ(checked_in_listener, true);
}

TEST_F(TrayTest, AFailingSettingsWriteStillChangesTheWindowAndTheMark) {
    shell::App app = start(TrayBaseConfig{});
    const std::string before = read_text(dir / "settings.json");
    // Settings are written through a temporary file beside the real one. A folder on that path
    // makes the write fail, while settings.json itself stays readable and unchanged.
    std::filesystem::create_directory(shell::os::process_temporary_sibling(dir / "settings.json"));

    ASSERT_TRUE(shell.click_menu("main-tray", "always-on-top"));
    EXPECT_TRUE(shell.window("main")->always_on_top);
    EXPECT_TRUE(item(menu(), "always-on-top")->checked);
    EXPECT_EQ(read_text(dir / "settings.json"), before);
}

// A settings file held past the start's wait: the client runs on the
// defaults and never writes them over the user's file; once the file can
// be read, its settings are the ones a toggle changes and writes.
TEST_F(TrayTest, ASettingsFileHeldAtStartIsReadBeforeItIsFirstWritten) {
    std::filesystem::create_directories(dir.path());
    test::UnreadableFile held(dir / "settings.json");
    TrayBaseConfig config;
    // A short wait, so that the start soon gives up on the held file and goes on with the
    // defaults.
    config.unreadable_settings_wait = std::chrono::milliseconds(200);
    ::testing::internal::CaptureStderr();
    shell::App app = start(config);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[tray] settings: read settings: "), std::string::npos) << err;

    // With the file still held, the toggle takes the default false to true in memory only: the
    // mark changes and the file does not.
    ASSERT_TRUE(shell.click_menu("main-tray", "always-on-top"));
    EXPECT_TRUE(item(menu(), "always-on-top")->checked);
    EXPECT_TRUE(held.untouched());

    // The file says false while memory says true after the first toggle. The next click must read
    // the file first and turn its false into true; starting from memory, it would write false. The
    // other two values show that the rest of the file is kept as well, including a key that is not
    // among the settings in the event's payload.
    held.release("{\"alwaysOnTop\": false, \"startMinimised\": true, \"theme\": \"dark\"}");
    ASSERT_TRUE(shell.click_menu("main-tray", "always-on-top"));
    const json written = json::parse(read_text(dir / "settings.json"));
    EXPECT_EQ(written["alwaysOnTop"], true);
    EXPECT_EQ(written["startMinimised"], true);
    EXPECT_EQ(written["theme"], "dark");
}

TEST_F(TrayTest, StartMinimisedOnSwitchesStartAtLoginAndLeavesTheWindow) {
    shell::App app = start(test::fotoloom_config());
    std::string file_at_event;
    app.listen("settings:changed",
               [&](const std::string&) { file_at_event = read_text(dir / "settings.json"); });

    ASSERT_TRUE(shell.click_menu("main-tray", "start-minimised"));
    // Lets any queued show finish, so that the check for a hidden window below means something.
    shell.drain();
    EXPECT_NE(file_at_event.find("\"startMinimised\": true"), std::string::npos);
    EXPECT_TRUE(shell.autostart_enabled());
    // The login entry starts the program without arguments; the choice itself is kept in
    // settings.json.
    EXPECT_TRUE(shell.autostart_args().empty());
    EXPECT_TRUE(item(menu(), "start-minimised")->checked);
    EXPECT_FALSE(shell.window("main")->visible);
}

TEST_F(TrayTest, StartMinimisedOffShowsTheWindowAndRemovesStartAtLogin) {
    std::filesystem::create_directories(dir.path());
    // Must be written before the start, which reads it. With the setting on, the start also makes
    // a login entry, so the check for none after the click proves a removal.
    test::write_text(dir / "settings.json", R"({"startMinimised": true})");
    shell::App app = start(test::fotoloom_config());
    ASSERT_TRUE(shell.click_menu("main-tray", "start-minimised"));  // on -> off
    // The window may appear only after the click has returned, hence the wait.
    ASSERT_TRUE(test::eventually([&] { return shell.window("main")->visible; }));
    EXPECT_FALSE(shell.autostart_enabled());
    EXPECT_FALSE(item(menu(), "start-minimised")->checked);
    EXPECT_NE(read_text(dir / "settings.json").find("\"startMinimised\": false"), std::string::npos);
}

// A copy reinstalled into another folder, or moved, finds the entry of the
// old one: with the setting on, the start puts it right.
TEST_F(TrayTest, AtStartTheLoginEntryOfTheSettingIsPutRight) {
    // `entry` is what the login entry points to before the start and `after` what it must point to
    // afterwards, with nullopt for no entry. In the first case /opt/old/fotoloom becomes
    // /opt/new/fotoloom, the path of the running program. With the setting off, the start neither
    // corrects, removes nor creates an entry.
    const struct {
        const char* name;
        bool start_minimised;
        std::optional<std::filesystem::path> entry;  // before the start
        std::optional<std::filesystem::path> after;
    } cases[] = {
        {"an entry of an old copy", true, "/opt/old/fotoloom", "/opt/new/fotoloom"},
        {"no entry", true, std::nullopt, "/opt/new/fotoloom"},
        {"the setting off leaves an entry alone", false, "/opt/old/fotoloom", "/opt/old/fotoloom"},
        {"the setting off makes none", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder and shell in place of the fixture's, so no entry or
        // settings file carries over to the next.
        ScratchDir here;
        TestShell fresh;
        fresh.set_app_data_dir(here.path());
        fresh.set_executable_path("/opt/new/fotoloom");
        if (c.entry) fresh.set_autostart_entry(*c.entry);
        test::write_text(here / "settings.json",
                         c.start_minimised ? R"({"startMinimised": true})" : R"({"startMinimised": false})");
        test::StartOptions options;
        options.config = test::fotoloom_config();
        test::start_app(fresh, options);
        EXPECT_EQ(fresh.autostart_enabled(), c.after.has_value());
        // Only a case that expects an entry has a program path to compare.
        if (c.after) {
            EXPECT_EQ(fresh.autostart_program(), *c.after);
        }
        EXPECT_TRUE(fresh.autostart_args().empty());
    }
}

TEST_F(TrayTest, AFailingLoginEntryStillShowsTheNewState) {
    shell::App app = start(test::fotoloom_config());
    // Set after the start, so the failure meets the toggle alone. The mark follows the setting and
    // not the login entry, which is why the two differ below.
    shell.fail_autostart(true);
    ASSERT_TRUE(shell.click_menu("main-tray", "start-minimised"));
    EXPECT_FALSE(shell.autostart_enabled());
    EXPECT_TRUE(item(menu(), "start-minimised")->checked);
}

TEST_F(TrayTest, LeftClicksShowTheWindowAndOtherIconEventsDoNot) {
    using E = shell::TrayIconEvent;
    shell::App app = start(test::fotoloom_config());
    // A left click arrives as button down and then button up, and only the up counts, so that one
    // click acts once. The remaining events use another button or are mere pointer movement.
    const std::vector<E> ignored = {
        {E::Kind::click, E::Button::left, E::ButtonState::down},
        {E::Kind::click, E::Button::right, E::ButtonState::up},
        {E::Kind::click, E::Button::middle, E::ButtonState::up},
        {E::Kind::double_click, E::Button::right, E::ButtonState::up},
        {E::Kind::enter, E::Button::left, E::ButtonState::up},
        {E::Kind::move, E::Button::left, E::ButtonState::up},
        {E::Kind::leave, E::Button::left, E::ButtonState::up},
    };
    // One check after all of them is enough: the window starts hidden, and nothing here hides it
    // again.
    for (const auto& event : ignored) shell.tray_icon_event("main-tray", event);
    shell.drain();
    EXPECT_FALSE(shell.window("main")->visible);

    // A double click counts although its button state is down, unlike a single click.
    for (const E& event : {E{E::Kind::click, E::Button::left, E::ButtonState::up},
                           E{E::Kind::double_click, E::Button::left, E::ButtonState::down}}) {
        // Each event must start from a hidden window; without this the second round would find it
        // still visible from the first and prove nothing.
        hide_main_window(app);
        shell.drain();
        ASSERT_FALSE(shell.window("main")->visible);
        shell.tray_icon_event("main-tray", event);
        shell.drain();
        EXPECT_TRUE(shell.window("main")->visible);
        // A click on a visible window brings it forward and never hides it.
        shell.tray_icon_event("main-tray", event);
        shell.drain();
        EXPECT_TRUE(shell.window("main")->visible);
    }
}

TEST_F(TrayTest, RebuildWithoutATrayIconSucceeds) {
    test::StartOptions options;
    options.create_tray = false;
    shell::App app = test::start_app(shell, options);
    // Having no tray counts as success, so code that rebuilds the menu after a change need not ask
    // first whether there is one.
    EXPECT_TRUE(rebuild_tray_menu(app).ok());
}

}  // namespace
}  // namespace tray_base
