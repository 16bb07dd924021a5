#pragma once
// The shell's own page in a web view (the offline page), shown as WebKit
// shows its own error pages: HTML given in place of an address's content.
// It has no address to fetch it by, so no later document can read it.

#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// Shows `html` in `view` in place of `address` (the address it stands for,
// which the view's reload loads again).
void show_local_page(WebKitWebView* view, const std::string& html, const std::string& address);

// Which loads of a view are its local page, so that none is reported: the
// next load to start after `expect` is, until a navigation of the shell's
// own says otherwise.
class OwnLoads {
public:
    void expect() { next_ = true; }
    void forget() { next_ = false; }
    // Each returns whether the load is the local page.
    bool started() {
        current_ = next_;
        next_ = false;
        return current_;
    }
    bool finished() {
        const bool own = current_;
        current_ = false;
        return own;
    }

private:
    bool next_ = false;
    bool current_ = false;
};

}  // namespace shell::gtk
