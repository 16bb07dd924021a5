#pragma once
// The keys a browser gives its pages' window, which WebKitGTK leaves to the
// program: zoom, find, print, reload, back and forward. The page sees each
// key first; what its own handler takes (preventDefault, as a page with a
// search of its own does with Ctrl+F) goes no further, as in browsers.
// Back and forward are taken before the page: WebKit scrolls on an arrow
// key whatever the modifiers, so Alt+Left would never be left over.

#include <gdk/gdk.h>

#include <optional>

namespace shell::gtk {

enum class BrowserKey {
    zoom_in,
    zoom_out,
    zoom_reset,
    find,
    find_next,
    find_previous,
    find_close,
    print,
    reload,
    reload_bypassing_cache,
    back,
    forward,
};

// What a key press means; nothing for a key of the page's alone.
// `modifiers` is the event's state (any other bits are ignored).
std::optional<BrowserKey> browser_key(guint keyval, GdkModifierType modifiers);

// Whether the window acts on the key before the page sees it (see above).
bool taken_before_page(BrowserKey key);

// Whether the key quits the program (Ctrl+Q). The page never keeps it, as
// browsers keep it from their pages.
bool quit_key(guint keyval, GdkModifierType modifiers);

// The zoom level one step in `direction` (+1 in, -1 out) from `level`,
// through the steps browsers use (25 % to 500 %).
double zoom_step(double level, int direction);

}  // namespace shell::gtk
