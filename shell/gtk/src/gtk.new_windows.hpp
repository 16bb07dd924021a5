#pragma once
// A web view's requests for new windows: whether the user asked for them,
// and the blank windows whose address the page sets just after opening them.
//
// WebKit counts a window.open as the user's only while the click's own
// handler runs; browsers count it for a few seconds after the click (the
// "transient activation" of HTML), so that a page may first ask its server
// where to go. The view's own input events tell the same here.

#include <webkit2/webkit2.h>

#include <memory>
#include <vector>

#include "shell/window.hpp"

namespace shell::gtk {

class NewWindows {
public:
    // Watches the user's clicks and keys on `view`; `handler` gets every
    // address that goes on.
    NewWindows(WebKitWebView* view, NewWindowHandler handler);
    ~NewWindows();
    NewWindows(const NewWindows&) = delete;
    NewWindows& operator=(const NewWindows&) = delete;

    // The answer to WebKit's "create": nothing for a window the user did not
    // ask for; an address goes to the handler; a blank window gets a view
    // that is never shown and waits for its address (see blank_window_wait).
    GtkWidget* create(WebKitNavigationAction* action);
    // A link or form meant for a new window: its address goes to the handler
    // when the user asked for it.
    void follow(WebKitNavigationAction* action);

    struct Blank;

private:
    static gboolean on_input(GtkWidget*, GdkEvent*, gpointer self);
    // Whether the user asked for a window now: an input of the user's on
    // the view within the last few seconds that no window has used yet.
    // Uses it up, as browsers do, so that one click opens one window.
    bool user_asked();
    void hand_on(const char* uri);

    WebKitWebView* view_;
    NewWindowHandler handler_;
    gint64 last_input_ = 0;  // monotonic microseconds; 0 once used
    std::vector<std::unique_ptr<Blank>> blanks_;
};

}  // namespace shell::gtk
