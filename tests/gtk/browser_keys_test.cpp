// What the window makes of a key the page left, the zoom steps, and the
// spelling languages taken from the locale.

#include <gtest/gtest.h>

#include "gtk.browser_keys.hpp"
#include "gtk.spelling.hpp"

namespace shell::gtk {
namespace {

// Combining these masks with | can give a plain integer, so the tables store guint and cast back
// to GdkModifierType at the call.
constexpr auto ctrl = GDK_CONTROL_MASK;
constexpr auto shift = GDK_SHIFT_MASK;
constexpr auto alt = GDK_MOD1_MASK;

TEST(BrowserKeys, TheBrowsersKeysAndNothingElse) {
    using K = BrowserKey;
    // The key value alone does not tell Shift from Caps Lock, as both turn f into F: with Ctrl and
    // Caps Lock it is still find, with Ctrl and Shift it belongs to the page. Extra modifiers
    // count too, so Ctrl+Alt+R does not reload.
    const struct {
        guint keyval;
        guint mods;
        std::optional<BrowserKey> key;
    } cases[] = {
        {GDK_KEY_plus, ctrl | shift, K::zoom_in},  // Shift+= on a US layout
        {GDK_KEY_equal, ctrl, K::zoom_in},
        {GDK_KEY_KP_Add, ctrl, K::zoom_in},
        {GDK_KEY_minus, ctrl, K::zoom_out},
        {GDK_KEY_KP_Subtract, ctrl, K::zoom_out},
        {GDK_KEY_0, ctrl, K::zoom_reset},
        {GDK_KEY_f, ctrl, K::find},
        {GDK_KEY_F, ctrl | GDK_LOCK_MASK, K::find},  // Caps Lock on
        {GDK_KEY_F3, 0, K::find_next},
        {GDK_KEY_F3, shift, K::find_previous},
        {GDK_KEY_g, ctrl, K::find_next},
        {GDK_KEY_G, ctrl | shift, K::find_previous},
        {GDK_KEY_Escape, 0, K::find_close},
        {GDK_KEY_p, ctrl, K::print},
        {GDK_KEY_F5, 0, K::reload},
        {GDK_KEY_r, ctrl, K::reload},
        {GDK_KEY_F5, shift, K::reload_bypassing_cache},
        {GDK_KEY_R, ctrl | shift, K::reload_bypassing_cache},
        {GDK_KEY_Left, alt, K::back},
        {GDK_KEY_Right, alt, K::forward},
        // the page's own
        {GDK_KEY_f, 0, std::nullopt},
        {GDK_KEY_Left, 0, std::nullopt},
        {GDK_KEY_Left, ctrl, std::nullopt},
        {GDK_KEY_r, ctrl | alt, std::nullopt},
        {GDK_KEY_F, ctrl | shift, std::nullopt},
        {GDK_KEY_q, ctrl, std::nullopt},  // the window's, before the page
    };
    for (const auto& c : cases)
        EXPECT_EQ(browser_key(c.keyval, GdkModifierType(c.mods)), c.key)
            << gdk_keyval_name(c.keyval) << " with " << c.mods;
}

// WebKit scrolls on arrows with any modifier: the history keys go first.
TEST(BrowserKeys, OnlyTheHistoryKeysComeBeforeThePage) {
    // The keys are listed by hand: one added to BrowserKey is checked here only once it is added
    // to this list.
    for (auto key : {BrowserKey::zoom_in, BrowserKey::zoom_out, BrowserKey::zoom_reset, BrowserKey::find,
                     BrowserKey::find_next, BrowserKey::find_previous, BrowserKey::find_close, BrowserKey::print,
                     BrowserKey::reload, BrowserKey::reload_bypassing_cache})
        EXPECT_FALSE(taken_before_page(key)) << int(key);
    EXPECT_TRUE(taken_before_page(BrowserKey::back));
    EXPECT_TRUE(taken_before_page(BrowserKey::forward));
}

TEST(BrowserKeys, CtrlQAloneQuits) {
    EXPECT_TRUE(quit_key(GDK_KEY_q, GdkModifierType(ctrl)));
    // Caps Lock changes the key value to Q but must not stop the quit, whereas Shift, two lines
    // on, does.
    EXPECT_TRUE(quit_key(GDK_KEY_Q, GdkModifierType(ctrl | GDK_LOCK_MASK)));
    EXPECT_FALSE(quit_key(GDK_KEY_q, GdkModifierType(0)));
    EXPECT_FALSE(quit_key(GDK_KEY_q, GdkModifierType(ctrl | shift)));
    EXPECT_FALSE(quit_key(GDK_KEY_w, GdkModifierType(ctrl)));
}

TEST(ZoomStep, GoesThroughTheBrowsersStepsAndStopsAtTheEnds) {
    // A level between steps goes to the next step in the given direction, 1.04 up to 1.1. One that
    // is only a hair off a step counts as being on it: 1.003 down gives 0.9, not 1.0. At 5.0 and
    // 0.25 the level stays as it is.
    const struct {
        double level;
        int direction;
        double next;
    } cases[] = {
        {1.0, +1, 1.1}, {1.1, +1, 1.25},  {1.0, -1, 0.9},  {0.9, -1, 0.8},   {0.5, -1, 0.33},
        {5.0, +1, 5.0}, {0.25, -1, 0.25}, {1.04, +1, 1.1}, {1.003, +1, 1.1}, {1.003, -1, 0.9},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(zoom_step(c.level, c.direction), c.next) << c.level;
}

TEST(SpellingLanguages, LocaleNamesWithoutCodesetModifierOrC) {
    // "de_CH.UTF-8" loses its codeset and "en_GB@euro" its modifier, after which the repeats drop
    // out and the first occurrences keep their order. "de" stays beside "de_CH", as the region
    // makes them different languages here.
    EXPECT_EQ(spelling_languages({"de_CH.UTF-8", "de_CH", "de.UTF-8", "de", "en_GB@euro", "en_GB", "C"}),
              (std::vector<std::string>{"de_CH", "de", "en_GB"}));
    // "C.UTF-8" is dropped like "C", and nothing is put in place of an empty list.
    EXPECT_EQ(spelling_languages({"C.UTF-8", "C", "POSIX"}), std::vector<std::string>{});
    EXPECT_EQ(spelling_languages({"fr", "fr", ""}), std::vector<std::string>{"fr"});
}

}  // namespace
}  // namespace shell::gtk
