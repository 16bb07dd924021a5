/*
 * The HTML is kept as data on the web view and read back when WebKit requests the fixed address,
 * so one scheme handler serves different pages to different views.
 */
#include "gtk.local_page.hpp"

namespace shell::gtk {

namespace {

constexpr const char* scheme = "shell-local";
constexpr const char* address = "shell-local://page/";
constexpr const char* page_key = "shell-local-page";

void serve(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const auto* html = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), page_key)) : nullptr;
    // The stream gets its own copy, so replacing the view's page cannot free text still being
    // read.
    GInputStream* body = g_memory_input_stream_new_from_data(g_strdup(html ? html : ""), -1, g_free);
    webkit_uri_scheme_request_finish(request, body, -1, "text/html");
    g_object_unref(body);
}

}  // namespace

void serve_local_pages(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, scheme, serve, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_local(webkit_web_context_get_security_manager(context),
                                                         scheme);
}

void show_local_page(WebKitWebView* view, const std::string& html) {
    // Stored before the load, since the handler reads it from the view.
    g_object_set_data_full(G_OBJECT(view), page_key, g_strdup(html.c_str()), g_free);
    webkit_web_view_load_uri(view, address);
}

}  // namespace shell::gtk
