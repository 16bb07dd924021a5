#pragma once
// The shell's own page in a web view (the offline page), served under a
// scheme of its own that WebKit treats as local: pages of the web can
// neither load, embed nor script it.

#include <webkit2/webkit2.h>

#include <string>

namespace shell::gtk {

// Serves each view of `context` the page given to `show_local_page`.
void serve_local_pages(WebKitWebContext* context);

// Loads `html` in `view` as its local page.
void show_local_page(WebKitWebView* view, const std::string& html);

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
