/*
 * Turns key presses into browser commands and works out the next zoom level. A key value is
 * lowered and its modifiers masked, then one of three tables is chosen by the modifiers held:
 * Control, Alt or neither. A combination without a meaning gives none. The functions keep no
 * state, so the caller holds the current zoom level and carries out the command.
 */
#include "gtk.browser_keys.hpp"

#include <algorithm>
#include <array>

namespace shell::gtk {

namespace {

// Must stay in ascending order: zoom_step takes the first match from either end.
constexpr std::array<double, 17> zoom_levels = {0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// Levels a little apart count as the same step (a level set elsewhere).
constexpr double zoom_slack = 0.005;

// Bits outside this mask, such as Caps Lock and Num Lock, must not stop a shortcut from matching.
constexpr guint relevant = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK;

std::optional<BrowserKey> with_control(guint key, bool shift) {
    switch (key) {
        case GDK_KEY_plus:
        case GDK_KEY_equal:
        case GDK_KEY_KP_Add:
            return BrowserKey::zoom_in;
        case GDK_KEY_minus:
        case GDK_KEY_underscore:
        case GDK_KEY_KP_Subtract:
            return BrowserKey::zoom_out;
        case GDK_KEY_0:
        case GDK_KEY_KP_0:
        // The keypad's 0 key sends this value when Num Lock is off.
        case GDK_KEY_KP_Insert:
            return BrowserKey::zoom_reset;
        case GDK_KEY_f:
            return shift ? std::nullopt : std::optional(BrowserKey::find);
        case GDK_KEY_g:
            return shift ? BrowserKey::find_previous : BrowserKey::find_next;
        case GDK_KEY_p:
            return shift ? std::nullopt : std::optional(BrowserKey::print);
        case GDK_KEY_r:
            return shift ? BrowserKey::reload_bypassing_cache : BrowserKey::reload;
        default:
            return std::nullopt;
    }
}

std::optional<BrowserKey> plain(guint key, bool shift) {
    switch (key) {
        case GDK_KEY_F3:
            return shift ? BrowserKey::find_previous : BrowserKey::find_next;
        case GDK_KEY_F5:
            return shift ? BrowserKey::reload_bypassing_cache : BrowserKey::reload;
        case GDK_KEY_Escape:
            return shift ? std::nullopt : std::optional(BrowserKey::find_close);
        default:
            return std::nullopt;
    }
}

std::optional<BrowserKey> with_alt(guint key) {
    switch (key) {
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return BrowserKey::back;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return BrowserKey::forward;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<BrowserKey> browser_key(guint keyval, GdkModifierType modifiers) {
    // Shift or Caps Lock makes a letter arrive in upper case, while the tables list lower case
    // only.
    const guint key = gdk_keyval_to_lower(keyval);
    const guint mods = modifiers & relevant;
    const bool shift = (mods & GDK_SHIFT_MASK) != 0;
    // Ctrl+plus needs Shift on many layouts: Shift does not count there.
    if ((mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK) return with_control(key, shift);
    // Alt has to be alone: Alt+Shift+Left and Ctrl+Alt+Left fall through to none.
    if (mods == GDK_MOD1_MASK) return with_alt(key);
    if ((mods & ~GDK_SHIFT_MASK) == 0) return plain(key, shift);
    return std::nullopt;
}

bool taken_before_page(BrowserKey key) { return key == BrowserKey::back || key == BrowserKey::forward; }

bool quit_key(guint keyval, GdkModifierType modifiers) {
    // The exact comparison means that Ctrl+Shift+Q does not quit.
    return gdk_keyval_to_lower(keyval) == GDK_KEY_q && (modifiers & relevant) == GDK_CONTROL_MASK;
}

// Zooming in from 1.0 looks for a step above 1.005 and gives 1.1; zooming out from 1.05 gives 1.0.
// At either end the level stays at 5.0 or 0.25. A direction of zero counts as out.
double zoom_step(double level, int direction) {
    if (direction > 0) {
        for (double step : zoom_levels)
            if (step > level + zoom_slack) return step;
        return zoom_levels.back();
    }
    for (auto it = zoom_levels.rbegin(); it != zoom_levels.rend(); ++it)
        if (*it < level - zoom_slack) return *it;
    return zoom_levels.front();
}

}  // namespace shell::gtk
