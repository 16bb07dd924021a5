#include "gtk.local_page.hpp"

namespace shell::gtk {

// Without an address of its own: WebKit gives a page "about:blank" for one.
void show_local_page(WebKitWebView* view, const std::string& html, const std::string& address) {
    webkit_web_view_load_alternate_html(view, html.c_str(), address.empty() ? "about:blank" : address.c_str(),
                                        nullptr);
}

}  // namespace shell::gtk
