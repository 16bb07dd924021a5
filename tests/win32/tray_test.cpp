// The notification-area icon: added, changed and removed as the notification
// area sees it, its menu, the choice of an item, clicks and the taskbar's
// restart. Runs under a desktop with a taskbar (scripts/wine-env).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "loop_fixture.hpp"
#include "win32.tray.hpp"

namespace shell::win32 {
namespace {

using test::eventually;

// Four bytes for each of the 16 * 16 pixels make a buffer of 1024 bytes, which has to match the
// size given beside it.
Icon red_square() {
    Icon icon{16, 16, {}};
    for (int i = 0; i < 16 * 16; ++i) icon.rgba.insert(icon.rgba.end(), {0xFF, 0x00, 0x00, 0xFF});
    return icon;
}

// Tests reach these entries by position, so their order is fixed: 0 show, 1 separator, 2 check
// mark, 3 refresh, 4 the disabled version line, 5 quit. The separator takes up an index too; an
// entry put in between shifts the numbers used in choose() and items[].
Menu sample_menu(bool start_minimised) {
    return {MenuItem::normal("show", "Show Fotoloom"),
            MenuItem::separator(),
            MenuItem::check("start-minimised", "Start Minimised", start_minimised),
            MenuItem::normal("extra:refresh", "Refresh & Reload"),
            MenuItem::normal("version", "Version 1.0.2", false),
            MenuItem::normal("quit", "Quit")};
}

// Whether the notification area holds the icon: only an icon it knows can
// be modified.
bool in_notification_area(HWND window) {
    // The shell knows an icon by the pair of window and id, so both must be the ones the tray
    // registered with.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = Win32Tray::icon_id;
    // With the tip alone marked as valid, a probe that succeeds leaves the image and the callback
    // message as they were, but the icon's tooltip reads "probe" from then on.
    data.uFlags = NIF_TIP;
    wcscpy(data.szTip, L"probe");
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// A copy of what Windows reports for one entry, so that the checks can run after the menu is
// destroyed.
struct Item {
    std::wstring label;
    bool separator = false;
    bool checked = false;
    bool disabled = false;
};

std::vector<Item> items_of(HMENU menu) {
    std::vector<Item> out;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        // Zeroed anew in each round: a separator has no text and would otherwise keep the label
        // read before it.
        wchar_t label[128] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        info.dwTypeData = label;
        info.cch = 127;
        // TRUE makes the number a position and not a command id, so separators are reached as
        // well.
        GetMenuItemInfoW(menu, UINT(i), TRUE, &info);
        out.push_back({label, (info.fType & MFT_SEPARATOR) != 0, (info.fState & MFS_CHECKED) != 0,
                       (info.fState & MFS_DISABLED) != 0});
    }
    return out;
}

// The handlers and the test body can run on different threads, so both lists are touched under the
// mutex, and tests poll for results with eventually() before they compare.
class TrayTest : public ::testing::Test {
protected:
    TrayTest() : loop(test::test_config("TrayTest")) {}

    // The handlers hold the fixture by its plain pointer, so a tray made here must not report
    // anything once the fixture is gone.
    std::shared_ptr<Win32Tray> create(Menu menu) {
        TrayOptions o;
        o.id = "main-tray";
        o.icon = red_square();
        o.menu = std::move(menu);
        o.tooltip = "Fotoloom";
        o.on_menu = [this](const std::string& id) {
            std::lock_guard lock(mutex);
            chosen.push_back(id);
        };
        o.on_icon = [this](const TrayIconEvent& e) {
            std::lock_guard lock(mutex);
            icon_events.push_back(e);
        };
        std::shared_ptr<TrayImpl> tray;
        // The next line reads `tray` at once, which relies on on_main returning only after the
        // closure has run.
        EXPECT_TRUE(loop.on_main([&] { tray = loop.backend().create_tray(o).value(); }));
        // The cast is unchecked and holds as long as this backend makes Win32Tray objects; the
        // tests need that type for its window().
        return std::static_pointer_cast<Win32Tray>(tray);
    }
    // Returns a copy, so that no lock is held while a test compares or prints the list.
    std::vector<std::string> chosen_items() {
        std::lock_guard lock(mutex);
        return chosen;
    }
    std::size_t icon_event_count() {
        std::lock_guard lock(mutex);
        return icon_events.size();
    }

    test::Loop loop;
    std::mutex mutex;
    std::vector<std::string> chosen;
    std::vector<TrayIconEvent> icon_events;
};

TEST_F(TrayTest, IconIsAddedHiddenShownAgainAndRemovedWithTheTray) {
    auto tray = create(sample_menu(false));
    // Kept as a bare handle, because the last probe comes after the tray itself is gone.
    HWND window = tray->window();
    // The first add is polled for, while hiding and showing are checked straight after on_main
    // returns.
    ASSERT_TRUE(eventually([&] { return in_notification_area(window); })) << "added";

    ASSERT_TRUE(loop.on_main([&] { (void)tray->set_visible(false); }));
    EXPECT_FALSE(in_notification_area(window)) << "hidden";
    ASSERT_TRUE(loop.on_main([&] { (void)tray->set_visible(true); }));
    EXPECT_TRUE(in_notification_area(window)) << "shown again";

    ASSERT_TRUE(loop.on_main([&] { tray.reset(); }));
    EXPECT_FALSE(in_notification_area(window)) << "removed with the tray";
}

TEST_F(TrayTest, IconComesBackWhenTheTaskbarRestarts) {
    auto tray = create(sample_menu(false));
    HWND window = tray->window();
    ASSERT_TRUE(eventually([&] { return in_notification_area(window); }));
    // A restarted taskbar knows no icons and announces itself to every window.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = Win32Tray::icon_id;
    // Deleting the icon directly, without telling the tray, leaves the state a new taskbar starts
    // from: the tray object lives on but its icon is unknown.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(in_notification_area(window));
    // A registered message has the same number for every program that registers the same string,
    // so this is the taskbar's own announcement. SendMessageW returns after the window has handled
    // it, hence no polling below.
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(in_notification_area(window));
}

// The notification area as at a login start, while the taskbar is still
// starting: it refuses the first icons, then takes them. Balloons go
// through to the real one once it does.
std::atomic<int> refusals_left{0};
// Raised through the tray's calls and polled by the test, hence atomic.
std::atomic<int> balloons_shown{0};

// Has the signature of Shell_NotifyIconW, so the tray can be given it in that function's place.
BOOL late_notification_area(DWORD message, NOTIFYICONDATAW* data) {
    // Deletes and other messages pass through without using up a refusal.
    if ((message == NIM_ADD || message == NIM_MODIFY) && refusals_left > 0) {
        --refusals_left;
        return FALSE;
    }
    const BOOL done = Shell_NotifyIconW(message, data);
    // A change of the icon without a balloon, or a balloon that was turned down, does not count.
    if (done && message == NIM_MODIFY && (data->uFlags & NIF_INFO)) ++balloons_shown;
    return done;
}

TEST_F(TrayTest, AnIconRefusedAtFirstIsAddedLaterWithTheBalloonsThatWaited) {
    refusals_left = 4;  // two adds, each tried as NIM_ADD then NIM_MODIFY
    // These counters outlive a single test, so each use starts by setting them.
    balloons_shown = 0;
    TrayOptions o;
    o.id = "late-tray";
    o.icon = red_square();
    o.menu = sample_menu(false);
    o.tooltip = "Fotoloom";
    std::shared_ptr<Win32Tray> tray;
    // Starts as an error, so that ok() below proves the closure got as far as the balloon.
    Result<void> noted = error("not run");
    ASSERT_TRUE(loop.on_main([&] {
        // Built directly and not through create(), because the constructor is where the
        // replacement function goes in.
        tray = std::make_shared<Win32Tray>(static_cast<Win32Backend&>(loop.backend()), o,
                                           late_notification_area);
        // A failed ASSERT leaves just the closure, not the test; `noted` then keeps its first
        // error and the check below fails too.
        ASSERT_TRUE(tray->start().ok());
        noted = tray->balloon("Fotoloom download complete", "a.txt saved to Downloads");
    }));
    EXPECT_TRUE(noted.ok()) << "kept for the icon";
    // The probe calls the real Shell_NotifyIconW, so it spends none of the refusals meant for the
    // tray.
    EXPECT_FALSE(in_notification_area(tray->window()));
    // The first add takes the count from 4 to 2 and the second to 0, so the third is the one that
    // reaches the real notification area.
    EXPECT_TRUE(eventually([&] { return in_notification_area(tray->window()); })) << "added once taken";
    EXPECT_TRUE(eventually([&] { return balloons_shown == 1; })) << "the balloon that waited";
    ASSERT_TRUE(loop.on_main([&] { tray.reset(); }));
}

// What a click on a balloon asked to show, in the order asked.
std::mutex revealed_mutex;
std::vector<std::filesystem::path> revealed_files;

// Given to the tray as its way to show a file, so a click leaves a path in the list and opens no
// folder.
void record_reveal(const std::filesystem::path& file) {
    std::lock_guard lock(revealed_mutex);
    revealed_files.push_back(file);
}

std::vector<std::filesystem::path> revealed() {
    std::lock_guard lock(revealed_mutex);
    return revealed_files;
}

// A click on "... saved to Downloads" shows the file in its folder; a click
// on a balloon without a file, or after the balloon went, shows nothing.
TEST_F(TrayTest, AClickOnABalloonShowsItsFileInItsFolder) {
    revealed_files.clear();
    TrayOptions o;
    o.id = "reveal-tray";
    o.icon = red_square();
    o.tooltip = "Fotoloom";
    std::shared_ptr<Win32Tray> tray;
    ASSERT_TRUE(loop.on_main([&] {
        // The real function is spelled out here because the reveal function is the argument after
        // it.
        tray = std::make_shared<Win32Tray>(static_cast<Win32Backend&>(loop.backend()), o, Shell_NotifyIconW,
                                           record_reveal);
        ASSERT_TRUE(tray->start().ok());
    }));
    ASSERT_TRUE(eventually([&] { return in_notification_area(tray->window()); }));
    // The event sits in the low word and the icon's id in the high word, as in version 4 of the
    // notification protocol. The empty on_main waits for the loop after the post, so that each
    // click is dealt with before the next balloon replaces the current one.
    const auto click = [&](UINT event) {
        PostMessageW(tray->window(), tray_callback_message, 0, MAKELPARAM(event, Win32Tray::icon_id));
        ASSERT_TRUE(loop.on_main([] {}));
    };
    // The files need not exist, since their paths are just recorded; the space and the parentheses
    // must come through unchanged.
    const std::filesystem::path report = L"C:\\Users\\u\\Downloads\\report (1).pdf";
    const std::filesystem::path photo = L"C:\\Users\\u\\Downloads\\photo.jpg";

    ASSERT_TRUE(loop.on_main(
        [&] { ASSERT_TRUE(tray->balloon("Fotoloom download complete", "saved", report).ok()); }));
    click(NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(eventually([&] { return revealed().size() == 1; }));
    click(NIN_BALLOONUSERCLICK);  // the balloon went with the first click

    ASSERT_TRUE(
        loop.on_main([&] { ASSERT_TRUE(tray->balloon("Fotoloom download failed", "Could not").ok()); }));
    click(NIN_BALLOONUSERCLICK);
    ASSERT_TRUE(
        loop.on_main([&] { ASSERT_TRUE(tray->balloon("Fotoloom download complete", "saved", photo).ok()); }));
    // The timeout takes the photo's balloon away, so the click after it must add nothing.
    click(NIN_BALLOONTIMEOUT);
    click(NIN_BALLOONUSERCLICK);

    ASSERT_TRUE(
        loop.on_main([&] { ASSERT_TRUE(tray->balloon("Fotoloom download complete", "saved", photo).ok()); }));
    click(NIN_BALLOONUSERCLICK);
    // Waiting for "at least 2" lets a surplus entry through to the comparison, which then prints
    // the list. Of the five clicks, the first gives the report and the last the photo; a reveal
    // after the timeout would put the photo in twice.
    ASSERT_TRUE(eventually([&] { return revealed().size() >= 2; }));
    EXPECT_EQ(revealed(), (std::vector<std::filesystem::path>{report, photo}));
    ASSERT_TRUE(loop.on_main([&] { tray.reset(); }));
}

TEST_F(TrayTest, MenuShowsLabelsCheckMarksAndDisabledItems) {
    // The menu is built without a tray, so this checks the translation into a Windows menu alone.
    HMENU menu = build_popup_menu(sample_menu(true));
    const auto items = items_of(menu);
    DestroyMenu(menu);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].label, L"Show Fotoloom");
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].label, L"Start Minimised");
    EXPECT_TRUE(items[2].checked);
    EXPECT_EQ(items[3].label, L"Refresh && Reload") << "an ampersand is shown, not taken as a mnemonic";
    EXPECT_TRUE(items[4].disabled);
    EXPECT_FALSE(items[5].disabled);
    EXPECT_FALSE(items_of(build_popup_menu(sample_menu(false)))[2].checked);
}

TEST_F(TrayTest, ChoosingAnItemCallsTheHandlerWithItsIdButNotForADisabledOne) {
    auto tray = create(sample_menu(false));
    // Posts what a menu sends when an item is picked: the command in the low word, and 0 in the
    // high word to mark a menu as the source.
    auto choose = [&](std::size_t index) {
        PostMessageW(tray->window(), WM_COMMAND, MAKEWPARAM(menu_command(index), 0), 0);
    };
    choose(4);  // "Version 1.0.2", disabled: had it been reported, it would come first
    choose(5);
    choose(3);
    ASSERT_TRUE(eventually([&] { return chosen_items().size() >= 2; }));
    // Messages posted from one thread to one window keep their order, so 5 then 3 must arrive as
    // quit then refresh.
    EXPECT_EQ(chosen_items(), (std::vector<std::string>{"quit", "extra:refresh"}));

    // A replaced menu is the one chosen from next.
    ASSERT_TRUE(loop.on_main([&] { (void)tray->set_menu({MenuItem::normal("show", "Show Fotoloom")}); }));
    choose(0);
    ASSERT_TRUE(eventually([&] { return chosen_items().size() >= 3; }));
    EXPECT_EQ(chosen_items().back(), "show");
}

TEST_F(TrayTest, TheOpenMenuReturnsTheItemChosenInIt) {
    auto tray = create(sample_menu(false));
    // A right click as the notification area reports it in version 4.
    PostMessageW(tray->window(), tray_callback_message, MAKEWPARAM(10, 10), MAKELPARAM(WM_CONTEXTMENU, 1));
    // "#32768" is the system's window class for menus. The search covers the whole desktop, so no
    // other program may have a menu open meanwhile.
    HWND popup = nullptr;
    ASSERT_TRUE(eventually([&] {
        return (popup = FindWindowW(L"#32768", nullptr)) && IsWindowVisible(popup);
    })) << "the menu opens";
    // Down to "Show Fotoloom" and Enter: the first item.
    PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(eventually([&] { return !chosen_items().empty(); }));
    EXPECT_EQ(chosen_items(), std::vector<std::string>{"show"});
}

TEST_F(TrayTest, LeftClickIsAShowClickAndMovesAreIgnored) {
    auto tray = create(sample_menu(false));
    PostMessageW(tray->window(), tray_callback_message, 0, MAKELPARAM(WM_MOUSEMOVE, 1));
    PostMessageW(tray->window(), tray_callback_message, 0, MAKELPARAM(WM_LBUTTONDOWN, 1));
    PostMessageW(tray->window(), tray_callback_message, 0, MAKELPARAM(WM_LBUTTONUP, 1));
    // In version 4 one left click brings both the button messages and NIN_SELECT, and together
    // they may give just one event.
    PostMessageW(tray->window(), tray_callback_message, 0, MAKELPARAM(NIN_SELECT, 1));
    ASSERT_TRUE(eventually([&] { return icon_event_count() >= 1; }));
    // A further turn of the loop after the first event gives a second, wrong one the chance to
    // show up before the count.
    ASSERT_TRUE(loop.on_main([] {}));
    // Held to the end of the test, so the list is read directly: icon_event_count() would lock the
    // same non-recursive mutex again.
    std::lock_guard lock(mutex);
    ASSERT_EQ(icon_events.size(), 1u) << "one click, reported once";
    EXPECT_EQ(icon_events[0].kind, TrayIconEvent::Kind::click);
    EXPECT_EQ(icon_events[0].button, TrayIconEvent::Button::left);
    EXPECT_EQ(icon_events[0].state, TrayIconEvent::ButtonState::up);
}

TEST_F(TrayTest, NotificationIsABalloonOfTheIcon) {
    // The same call fails here and succeeds after create(), since a balloon needs an icon to hang
    // on.
    EXPECT_FALSE(loop.backend().notify("Fotoloom download complete", "a.txt saved to Downloads").ok())
        << "no icon yet";
    auto tray = create(sample_menu(false));
    ASSERT_TRUE(eventually([&] { return in_notification_area(tray->window()); }));
    Result<void> shown = error("not run");
    ASSERT_TRUE(
        loop.on_main([&] { shown = loop.backend().notify("Fotoloom download complete", "a.txt saved"); }));
    EXPECT_TRUE(shown.ok()) << shown.error();
}

}  // namespace
}  // namespace shell::win32
