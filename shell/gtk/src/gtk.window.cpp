// A GtkWindow holding one WebKitWebView. Every method runs on the main
// thread (the portable core dispatches there first).

#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include "gtk.acceleration.hpp"
#include "gtk.backend.hpp"
#include "gtk.browser_keys.hpp"
#include "gtk.cookies.hpp"
#include "gtk.downloads.hpp"
#include "gtk.find_bar.hpp"
#include "gtk.first_load.hpp"
#include "gtk.local_page.hpp"
#include "gtk.network_process.hpp"
#include "gtk.new_windows.hpp"
#include "gtk.page_failures.hpp"
#include "gtk.permissions.hpp"
#include "gtk.spelling.hpp"
#include "shell/own_sites.hpp"

namespace shell::gtk {

namespace {

constexpr const char* about_blank = "about:blank";
// What a window manager's title bar takes above the size given here.
constexpr int title_bar_allowance = 48;
// The mouse's back and forward buttons, as X numbers them.
constexpr guint back_button = 8;
constexpr guint forward_button = 9;

// The size asked for, within the work area of the monitor the window opens
// on (the primary one): a 1366 x 768 laptop has less room than 1280 x 900,
// and a window taller than the work area has its bottom off the screen.
void fit_default_size(GtkWindow* window, double width, double height) {
    // The casts need whole pixels, so fractions round to the nearest one: 900.5 becomes 901.
    int w = int(std::lround(width));
    int h = int(std::lround(height));
    GdkDisplay* display = gdk_display_get_default();
    // A display may name no primary monitor, in which case the first one listed stands in. With no
    // monitor at all the size asked for is used unchanged.
    GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        w = std::min(w, area.width);
        // On a work area 768 high, a height of 900 becomes min(900, 768 - 48) = 720. The max keeps
        // the result positive when the area is lower than the allowance: 40 - 48 = -8 becomes 1,
        // since GTK takes no such negative size.
        h = std::min(h, std::max(1, area.height - title_bar_allowance));
    }
    gtk_window_set_default_size(window, w, h);
}

// GTK itself would hand the window manager two sizes of a themed icon;
// these cover a HiDPI title bar and a task switcher's large icons too.
constexpr int window_icon_sizes[] = {16, 24, 32, 48, 64, 128, 256};

// The caller owns the list and one reference to each pixbuf in it. The list is null when no size
// could be loaded, which set_window_icon treats like an icon the theme does not have.
GList* themed_icon_list(const std::string& icon_name) {
    GList* list = nullptr;
    for (int size : window_icon_sizes) {
        // FORCE_SIZE scales the icon when the theme has no drawing of exactly this size. The error
        // is not asked for: a size that fails is simply left out of the list.
        GdkPixbuf* pixbuf = gtk_icon_theme_load_icon(gtk_icon_theme_get_default(), icon_name.c_str(), size,
                                                     GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
        if (pixbuf) list = g_list_append(list, pixbuf);
    }
    return list;
}

// The installed icon theme's, drawn at each size; a program not installed
// has the one compiled in.
void set_window_icon(GtkWindow* window, const std::string& icon_name, const Icon& default_icon) {
    // A name the theme lacks and a name whose every size fails to load both give null here, and
    // both go on to the compiled-in icon.
    if (GList* icons = themed_icon(icon_name) ? themed_icon_list(icon_name) : nullptr) {
        gtk_window_set_icon_list(window, icons);
        gtk_window_set_default_icon_list(icons);  // message boxes too
        // GTK keeps its own references to the pixbufs, so the list and the references taken while
        // loading are released here.
        g_list_free_full(icons, g_object_unref);
        return;
    }
    // Null when the icon's dimensions and byte count disagree; the window then keeps whatever icon
    // GTK gives it.
    if (GdkPixbuf* icon = pixbuf_from_icon(default_icon)) {
        gtk_window_set_icon(window, icon);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }
}

// Ties one GTK window, its web view and its web context to the core's window interface. build()
// creates them and connects the signals; from then on the static handlers turn GTK and WebKit
// signals into calls on the backend's host, and the overrides act on the widgets. The window can
// go before this object does: window_ and view_ are then null and the window operations return an
// error, while context_ stays until disconnect(), so cookies can still be reached. Handlers
// receive a raw pointer to this object, so they must be disconnected before it is freed.
class GtkWindowImpl final : public WindowImpl {
public:
    // Copies the options but creates nothing in GTK; the object is of use only after build(). The
    // backend is held by reference and must outlive the window.
    GtkWindowImpl(GtkBackend& backend, const WindowOptions& options)
        : backend_(backend), options_(options), first_load_(options.hold_first_load) {}
    // The signals carry a raw pointer to this object, so none may stay connected past this point.
    ~GtkWindowImpl() override { disconnect(); }

    Result<void> build(const Icon& default_icon);

    const std::string& label() const override { return options_.label; }
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> unminimize() override;
    Result<void> minimize() override;
    Result<void> set_focus() override;
    Result<void> set_always_on_top(bool on_top) override;
    bool set_alpha(std::uint8_t alpha) override;
    Result<void> destroy() override;
    Result<void> eval(const std::string& script) override;
    Result<void> navigate(const std::string& url) override;
    Result<void> show_local_page(const std::string& html) override;
    void cookies(std::function<void(Result<std::vector<Cookie>>)> done) override;
    void set_cookie(const Cookie& cookie) override;
    bool watch_cookies(std::function<void()> changed) override;
    void release_first_load() override;
    bool watch_cookie_store(std::function<void()> renewed) override;

private:
    static WebKitWebContext* make_context(const WindowOptions& options);
    void connect_signals();
    void disconnect();
    Result<void> alive() const;
    WebKitCookieManager* cookie_manager() const;
    void ask_new_window(const std::string& url);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                   gpointer self);
    static gboolean on_tls_failed(WebKitWebView*, const char* uri, GTlsCertificate*,
                                  GTlsCertificateFlags errors, gpointer self);
    static void on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                 gpointer self);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
    static void on_cookies_changed(WebKitCookieManager*, gpointer self);
    static gboolean on_key_before_page(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_key_after_page(GtkWidget*, GdkEventKey* event, gpointer self);
    static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self);
    static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self);

    void focus_changed(bool focused);
    bool browser_key(BrowserKey key);
    void zoom(int direction);
    void reload(bool bypass_cache);
    void print();

    GtkBackend& backend_;
    WindowOptions options_;
    // Holds a reference of its own, taken in build(). Null before build() and once the window is
    // gone, which is what alive() tests.
    GtkWidget* window_ = nullptr;
    // Not owned here: the container in the window holds it. It is therefore set to null together
    // with window_.
    WebKitWebView* view_ = nullptr;
    // An owned reference, released only in disconnect(), so it outlasts a window the user has
    // closed.
    WebKitWebContext* context_ = nullptr;
    std::function<void()> cookies_changed_;
    // Zero while nothing is connected. The cookie manager's handler is tracked by its id, apart
    // from the widget handlers, which are disconnected by their data pointer.
    gulong cookies_changed_handler_ = 0;
    FirstLoadHold first_load_;
    // The network process keeps the session cookies; shared with the
    // listings still under way.
    std::shared_ptr<NetworkProcessWatch> network_;
    std::unique_ptr<NewWindows> new_windows_;
    std::unique_ptr<FindBar> find_bar_;
    GtkWidget* content_ = nullptr;  // the find bar above the view
    OwnLoads own_loads_;            // the offline page's loads, never reported
    std::string failed_uri_;        // the load that failed, until it has finished
};

// Testing window_ is enough for view_ too, because on_destroy and disconnect() clear both
// together.
Result<void> GtkWindowImpl::alive() const {
    if (!window_) return error("the window is gone");
    return success();
}

// The caller receives an owned reference on either path; build() stores it in context_.
WebKitWebContext* GtkWindowImpl::make_context(const WindowOptions& options) {
    if (!options.data_dir) return webkit_web_context_new();
    // Everything the profile keeps lives under the data folder; without the
    // persistent storage WebKit keeps cookies in memory only.
    const std::filesystem::path root = *options.data_dir;
    // With an error code passed in, create_directories reports a failure there instead of throwing
    // through build(). A folder that already exists is no error.
    std::error_code ignored;
    std::filesystem::create_directories(root, ignored);
    // The null ends the property list. The temporary paths last until the end of this statement,
    // long enough for the manager to copy the strings.
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", (root / "data").c_str(),
                                        "base-cache-directory", (root / "cache").c_str(), nullptr);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
    // Set before any load can start, so that the first request already carries the cookies kept
    // from earlier runs.
    webkit_cookie_manager_set_persistent_storage(cookies, (root / "cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager, so the one from its creation is dropped.
    // The cookie manager belongs to the data manager and is not released here.
    g_object_unref(manager);
    return context;
}

// The order matters: the context comes before the view that is built on it, the view before the
// helpers that take it, and the signals before the first load.
Result<void> GtkWindowImpl::build(const Icon& default_icon) {
    context_ = make_context(options_);
    enable_spell_checking(context_);
    // The context can be given only while the view is constructed; it cannot be changed
    // afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
    // The last argument is the file mode the user's umask leaves: with 022 it is 0666 & ~022 =
    // 0644, with 077 it is 0600.
    watch_downloads(context_, view_, options_.on_download, 0666 & ~backend_.user_umask());
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    if (options_.user_agent) webkit_settings_set_user_agent(settings, options_.user_agent->c_str());
    apply_acceleration_policy(settings);
    // Every window.open reaches "create", where NewWindows decides whether
    // the user asked for it; WebKit's own blocker would refuse one opened
    // after a request that the click started.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    // The callback captures this object, so new_windows_ is reset in both disconnect() and
    // on_destroy, before the view goes.
    new_windows_ =
        std::make_unique<NewWindows>(view_, [this](const std::string& url) { ask_new_window(url); });

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK keeps its own reference to a toplevel and drops it on destroy. This extra one keeps the
    // pointer valid until on_destroy or disconnect() gives it back.
    g_object_ref_sink(window_);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, options_.title.c_str());
    fit_default_size(window, options_.width, options_.height);
    gtk_window_set_resizable(window, options_.resizable);
    set_window_icon(window, backend_.config().identifier, default_icon);
    find_bar_ = std::make_unique<FindBar>(view_);
    content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(content_), find_bar_->widget(), FALSE, FALSE, 0);
    // The view expands into all the space left over, while the find bar above it takes only its
    // own height.
    gtk_box_pack_start(GTK_BOX(content_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), content_);
    // The children are shown now and the window only on request, so that show() later needs to
    // deal with window_ alone.
    gtk_widget_show(GTK_WIDGET(view_));
    gtk_widget_show(content_);
    // Connected before the load below, or the first policy decision, which first_load_ may hold,
    // could pass unseen.
    connect_signals();
    // The load begins even when the window stays hidden.
    webkit_web_view_load_uri(view_, options_.url.c_str());
    if (options_.visible) gtk_widget_show(window_);
    return success();
}

// Each handler gets this object as its data, and disconnect() and on_destroy find them by that
// pointer. A signal connected to an object other than window_, view_ or content_ needs a
// disconnect of its own.
void GtkWindowImpl::connect_signals() {
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_ended), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
    // A handler connected here runs before GTK's default one, which is what passes the key on to
    // the focused widget and so to the page.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_before_page), this);
    // WebKit hands a key the page did not take back to GTK, which then
    // passes it up from the view: here.
    g_signal_connect(content_, "key-press-event", G_CALLBACK(on_key_after_page), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(view_, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
}

// The title says where the top document is when it is not the service's.
void GtkWindowImpl::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    const char* uri = webkit_web_view_get_uri(view);
    // Built each time from the title in the options, not from the title now shown, so that earlier
    // changes do not pile up. A view without an address counts as an empty one.
    const std::string title = window_title(w->options_.title, w->backend_.config().own_sites, uri ? uri : "");
    gtk_window_set_title(GTK_WINDOW(w->window_), title.c_str());
}

// Copes with three states: a live window, one on_destroy has already taken apart (only the cookie
// handler and the context are left), and one never built, where each step finds null and does
// nothing.
void GtkWindowImpl::disconnect() {
    // These helpers were made for the view, so they go while it still exists.
    new_windows_.reset();
    find_bar_.reset();
    network_.reset();
    if (window_) {
        // Done before gtk_widget_destroy, so that its "destroy" signal does not reach on_destroy
        // and report a close from inside the destructor.
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_) g_signal_handlers_disconnect_by_data(view_, this);
        if (content_) g_signal_handlers_disconnect_by_data(content_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
    }
    window_ = nullptr;
    view_ = nullptr;
    // cookie_manager() finds the manager through context_, so this has to come before the context
    // is released.
    if (WebKitCookieManager* manager = cookie_manager(); manager && cookies_changed_handler_)
        g_signal_handler_disconnect(manager, cookies_changed_handler_);
    cookies_changed_handler_ = 0;
    if (context_) g_object_unref(context_);
    context_ = nullptr;
}

// --- signals -------------------------------------------------------------------

gboolean GtkWindowImpl::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    // The host answers during the call by marking the event. TRUE stops GTK here and the window
    // stays; FALSE lets GTK destroy it, which leads to on_destroy.
    auto* w = static_cast<GtkWindowImpl*>(self);
    WindowEvent event;
    event.kind = WindowEvent::Kind::close_requested;
    w->backend_.host().window_event(*w, event);
    return event.close_prevented() ? TRUE : FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget*, gpointer self) {
    // Runs for a close by the user and for destroy() alike. Connected handlers run before GTK's
    // own cleanup of the window, so the view and the box still exist and can be disconnected.
    auto* w = static_cast<GtkWindowImpl*>(self);
    w->new_windows_.reset();
    w->find_bar_.reset();
    w->network_.reset();
    g_signal_handlers_disconnect_by_data(w->window_, w);
    g_signal_handlers_disconnect_by_data(w->view_, w);
    g_signal_handlers_disconnect_by_data(w->content_, w);
    w->content_ = nullptr;
    // Gives back the reference taken in build(). context_ is left alone for the destructor, so
    // cookies() can still answer after the window has closed.
    g_object_unref(w->window_);
    w->window_ = nullptr;
    w->view_ = nullptr;
    // The core drops its handle here; this object may be freed by it.
    w->backend_.host().window_closed(*w);
}

gboolean GtkWindowImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->focus_changed(true);
    // FALSE lets GTK go on with its own focus handling, which the widgets inside the window depend
    // on.
    return FALSE;
}

gboolean GtkWindowImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<GtkWindowImpl*>(self)->focus_changed(false);
    return FALSE;
}

void GtkWindowImpl::focus_changed(bool focused) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::focus_changed;
    event.focused = focused;
    backend_.host().window_event(*this, event);
}

// Only the start and the end of a load are reported; redirects and commits are dropped. Loads that
// own_loads_ claims as the shell's own stop here as well.
void GtkWindowImpl::on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    PageLoadEvent event;
    if (load == WEBKIT_LOAD_STARTED) {
        if (w->own_loads_.started()) return;
        event.kind = PageLoadEvent::Kind::started;
    } else if (load == WEBKIT_LOAD_FINISHED) {
        if (w->own_loads_.finished()) return;
        // A failed load ends here too, after load-failed.
        event.kind = PageLoadEvent::Kind::finished;
    } else {
        return;
    }
    // A load is a moment when WebKit has (again) a network process.
    if (event.kind == PageLoadEvent::Kind::finished && w->network_) w->network_->find();
    const char* uri = webkit_web_view_get_uri(view);
    event.url = uri ? uri : "";
    // After a failure the view is back on the page it showed before.
    if (event.kind == PageLoadEvent::Kind::finished && !w->failed_uri_.empty())
        event.url = std::exchange(w->failed_uri_, {});
    w->backend_.host().page_load(*w, event);
}

// The core answers a failure of the network with its offline page; WebKit
// keeps its own handling of everything else.
gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                       gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // Empty for an error that does not count as a network failure. FALSE then leaves it to WebKit,
    // while TRUE below keeps WebKit's own error page from appearing.
    const auto failure = network_failure(uri, error);
    if (!failure) return FALSE;
    // Stored before the host is told, because the host may call show_local_page at once, and that
    // reads this field.
    w->failed_uri_ = failure->url;
    w->backend_.host().load_failed(*w, *failure);
    return TRUE;
}

gboolean GtkWindowImpl::on_tls_failed(WebKitWebView*, const char* uri, GTlsCertificate*,
                                      GTlsCertificateFlags errors, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // Unlike on_load_failed, this reports each failure it gets. Returning TRUE also keeps WebKit
    // from emitting "load-failed" for the same load.
    const LoadFailure failure = tls_failure(uri, errors);
    w->failed_uri_ = failure.url;
    w->backend_.host().load_failed(*w, failure);
    return TRUE;
}

// WebKit starts a new web process for the next load.
void GtkWindowImpl::on_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // Loads of the ended process may never send their finish. Left in place, the old state could
    // swallow or mislabel the events of the next load.
    w->own_loads_ = {};
    w->failed_uri_.clear();
    const char* uri = webkit_web_view_get_uri(view);
    // When the view has no address, null or empty, the window's starting address is reported
    // instead.
    w->backend_.host().content_ended(
        *w, ContentEnd{uri && *uri ? uri : w->options_.url, termination_words(reason)});
}

void GtkWindowImpl::ask_new_window(const std::string& url) {
    // Without a handler the request is dropped. A page may open a window with no address, which is
    // passed on as about:blank.
    if (options_.on_new_window) options_.on_new_window(url.empty() ? about_blank : url);
}

// window.open reaches WebKit only here. This shell opens no second window:
// the handler decides where the address goes. A window the page opens by
// itself, without the user's click, goes nowhere.
GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    return static_cast<GtkWindowImpl*>(self)->new_windows_->create(action);
}

// True for a link clicked with Ctrl or Shift held, or with the middle button (2). A form sent with
// Ctrl held is no link click and gives false.
bool wants_new_context(WebKitNavigationAction* action) {
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return false;
    const guint modifiers = webkit_navigation_action_get_modifiers(action);
    return (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 ||
           webkit_navigation_action_get_mouse_button(action) == 2;
}

// Compares only the first ten characters, ignoring case, so "Attachment; filename=a.pdf" matches
// and "inline" does not. A response without HTTP headers is no attachment.
bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers) return false;
    const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
    return disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// TRUE means the decision has been or will be answered by this shell; FALSE leaves it to WebKit's
// default. Responses are settled first, so the code after that block sees only navigations and new
// windows.
gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // A held decision is kept by first_load_ and answered later, so TRUE stops WebKit from
    // deciding it now.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && w->first_load_.hold(decision)) return TRUE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Images, scripts and frames inside the page keep WebKit's default; only the document of
        // the window itself can turn into a download here.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        WebKitURIResponse* r = webkit_response_policy_decision_get_response(response);
        // Either reason is enough: a PDF sent as an attachment is downloaded even if the view
        // could show it, and so is a type the view cannot show.
        if (is_attachment(r) || !webkit_response_policy_decision_is_mime_type_supported(response)) {
            webkit_policy_decision_download(decision);
            const char* uri = webkit_uri_response_get_uri(r);
            w->backend_.host().load_became_download(*w, uri ? uri : "");
            return TRUE;
        }
        return FALSE;
    }
    if (!w->backend_.links_intercepted()) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    // An ordinary navigation goes on in this view.
    if (!new_window && !wants_new_context(action)) return FALSE;
    if (new_window) {
        // A new window goes through new_windows_, as in on_create. The other branch has already
        // established a click by the user through wants_new_context, so it asks directly.
        w->new_windows_->follow(action);
    } else {
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        w->ask_new_window(uri ? uri : "");
    }
    // Without this the clicked link would also be followed in this view, and the current page
    // would be lost.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Every kind gets the shell's answer, the same as on Windows.
gboolean GtkWindowImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    answer_permission(request);
    // TRUE keeps WebKit's default handler, which denies the request, from running as well.
    return TRUE;
}

// --- the browser's keys ----------------------------------------------------------

gboolean GtkWindowImpl::on_key_before_page(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    const auto mods = GdkModifierType(event->state);
    // Tested ahead of the other keys and consumed whatever the host does with the event.
    if (quit_key(event->keyval, mods)) {
        WindowEvent quit;
        quit.kind = WindowEvent::Kind::quit_requested;
        w->backend_.host().window_event(*w, quit);
        return TRUE;
    }
    const auto key = gtk::browser_key(event->keyval, mods);
    // This handler and on_key_after_page ask taken_before_page and act on opposite answers, so a
    // key is carried out in one of them only. FALSE passes the key on towards the page.
    return key && taken_before_page(*key) && w->browser_key(*key) ? TRUE : FALSE;
}

gboolean GtkWindowImpl::on_key_after_page(GtkWidget*, GdkEventKey* event, gpointer self) {
    // The gtk:: prefix is needed: the member function browser_key would otherwise hide the free
    // function that translates the key.
    const auto key = gtk::browser_key(event->keyval, GdkModifierType(event->state));
    return key && !taken_before_page(*key) && static_cast<GtkWindowImpl*>(self)->browser_key(*key) ? TRUE
                                                                                                   : FALSE;
}

// Returns whether the key was used; the handlers turn false into FALSE, so that the event travels
// on.
bool GtkWindowImpl::browser_key(BrowserKey key) {
    switch (key) {
        case BrowserKey::zoom_in:
            zoom(+1);
            return true;
        case BrowserKey::zoom_out:
            zoom(-1);
            return true;
        case BrowserKey::zoom_reset:
            webkit_web_view_set_zoom_level(view_, 1.0);
            return true;
        case BrowserKey::find:
            find_bar_->open();
            return true;
        case BrowserKey::find_next:
            find_bar_->next();
            return true;
        case BrowserKey::find_previous:
            find_bar_->previous();
            return true;
        case BrowserKey::find_close:
            // With the bar closed there is nothing to close, and the key stays available to
            // whatever else wants it.
            if (!find_bar_->is_open()) return false;
            find_bar_->close();
            return true;
        case BrowserKey::print:
            print();
            return true;
        case BrowserKey::reload:
        case BrowserKey::reload_bypassing_cache:
            reload(key == BrowserKey::reload_bypassing_cache);
            return true;
        case BrowserKey::back:
            // Does nothing when there is no earlier page, yet the key still counts as used.
            webkit_web_view_go_back(view_);
            return true;
        case BrowserKey::forward:
            webkit_web_view_go_forward(view_);
            return true;
    }
    return false;
}

void GtkWindowImpl::zoom(int direction) {
    webkit_web_view_set_zoom_level(view_, zoom_step(webkit_web_view_get_zoom_level(view_), direction));
}

// The core takes a reload of its offline page: the address that failed is
// what the user wants again, not the offline page.
void GtkWindowImpl::reload(bool bypass_cache) {
    // True means the host has dealt with the reload itself, so the view must not start one too.
    if (backend_.host().reload_requested(*this)) return;
    if (bypass_cache)
        webkit_web_view_reload_bypass_cache(view_);
    else
        webkit_web_view_reload(view_);
}

void GtkWindowImpl::print() {
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    (void)webkit_print_operation_run_dialog(operation, GTK_WINDOW(window_));
    g_object_unref(operation);
}

// The mouse's own back and forward buttons, before the page: browsers give
// pages no say in them either.
gboolean GtkWindowImpl::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    // A quick double click arrives as two presses plus a separate double-press event. Counting
    // that one as well would go back three pages instead of two.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    if (event->button == back_button) return w->browser_key(BrowserKey::back) ? TRUE : FALSE;
    if (event->button == forward_button) return w->browser_key(BrowserKey::forward) ? TRUE : FALSE;
    return FALSE;
}

// Ctrl and the wheel zoom, a step a notch.
gboolean GtkWindowImpl::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    // The mask removes Caps Lock, Num Lock and the mouse buttons, so Ctrl with Num Lock on still
    // zooms, while Ctrl with Shift does not match and scrolls as usual.
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
    auto* w = static_cast<GtkWindowImpl*>(self);
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP) dy = -1;
    if (event->direction == GDK_SCROLL_DOWN) dy = 1;
    // Touchpads and many wheels send smooth events with a signed delta. Only its sign is used:
    // below zero is upwards and zooms in.
    if (event->direction == GDK_SCROLL_SMOOTH) dy = event->delta_y;
    // A sideways scroll, or a smooth event without vertical movement, changes nothing but is still
    // consumed, so that the page does not scroll while Ctrl is held.
    if (dy == 0) return TRUE;
    w->zoom(dy < 0 ? +1 : -1);
    return TRUE;
}

// --- operations ---------------------------------------------------------------

Result<void> GtkWindowImpl::show() {
    if (auto r = alive(); !r) return r;
    gtk_widget_show(window_);
    return success();
}

Result<void> GtkWindowImpl::hide() {
    if (auto r = alive(); !r) return r;
    // The view and its page live on while hidden; show() brings back the same page.
    gtk_widget_hide(window_);
    return success();
}

Result<void> GtkWindowImpl::unminimize() {
    if (auto r = alive(); !r) return r;
    gtk_window_deiconify(GTK_WINDOW(window_));
    return success();
}

Result<void> GtkWindowImpl::minimize() {
    if (auto r = alive(); !r) return r;
    gtk_window_iconify(GTK_WINDOW(window_));
    return success();
}

// The X server's time makes the window manager accept the raise as the
// user's own request rather than as focus stealing.
guint32 present_time(GtkWidget* widget) {
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // The window has no GdkWindow until it is realized, and on Wayland it is not an X11 one. The X
    // call fits neither case, so both use GDK_CURRENT_TIME. Asking the server costs a round trip.
    if (gdk && GDK_IS_X11_WINDOW(gdk)) return gdk_x11_get_server_time(gdk);
    return GDK_CURRENT_TIME;
}

Result<void> GtkWindowImpl::set_focus() {
    if (auto r = alive(); !r) return r;
    // Presenting also shows a hidden window and restores a minimized one.
    gtk_window_present_with_time(GTK_WINDOW(window_), present_time(window_));
    // Puts the keyboard in the page, even if the find bar had it before.
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return success();
}

Result<void> GtkWindowImpl::set_always_on_top(bool on_top) {
    if (auto r = alive(); !r) return r;
    // This is a request to the window manager, so success means it was made, not that it was
    // honoured.
    gtk_window_set_keep_above(GTK_WINDOW(window_), on_top);
    return success();
}

bool GtkWindowImpl::set_alpha(std::uint8_t alpha) {
    if (!window_) return false;
    // Fully opaque needs no compositor; anything else does, or the page fades
    // instead. GTK keeps the value for a window not yet shown.
    if (alpha != 255 && !gdk_screen_is_composited(gtk_widget_get_screen(window_))) return false;
    // Maps 0 to 255 onto 0.0 to 1.0: 255 gives 1.0 and 128 gives about 0.5.
    gtk_widget_set_opacity(window_, alpha / 255.0);
    return true;
}

Result<void> GtkWindowImpl::destroy() {
    if (auto r = alive(); !r) return r;
    // "destroy" tells the core, which then lets go of this window.
    gtk_widget_destroy(window_);
    // on_destroy ran inside the call above and the host may have freed this object there, so
    // nothing after it may touch a member.
    return success();
}

Result<void> GtkWindowImpl::eval(const std::string& script) {
    if (auto r = alive(); !r) return r;
    // The length is passed along, so the script need not end at its first null byte. No callback
    // is given: success means the script was handed over, and neither its result nor an error in
    // it comes back.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return success();
}

Result<void> GtkWindowImpl::navigate(const std::string& url) {
    if (auto r = alive(); !r) return r;
    // Drops what was expected of a local page, so that the events of this load are reported and
    // not taken for its own.
    own_loads_.forget();
    webkit_web_view_load_uri(view_, url.c_str());
    return success();
}

Result<void> GtkWindowImpl::show_local_page(const std::string& html) {
    if (auto r = alive(); !r) return r;
    // Set before the load begins, so that on_load_changed recognises its start and finish and
    // keeps them from the host.
    own_loads_.expect();
    // In place of the address that failed, or of the page that ended.
    const char* uri = webkit_web_view_get_uri(view_);
    // After B failed over page A the local page stands at B's address; with no failure it takes
    // the view's current address, or an empty one if there is none.
    gtk::show_local_page(view_, html, !failed_uri_.empty() ? failed_uri_ : uri ? uri : "");
    return success();
}

// The manager belongs to the context, so callers must not release it. Null before build() and
// after disconnect().
WebKitCookieManager* GtkWindowImpl::cookie_manager() const {
    if (!context_) return nullptr;
    return webkit_website_data_manager_get_cookie_manager(
        webkit_web_context_get_website_data_manager(context_));
}

// A listing answered by a network process started after the one that
// ended comes after the notice of that end.
void GtkWindowImpl::cookies(std::function<void(Result<std::vector<Cookie>>)> done) {
    WebKitCookieManager* manager = cookie_manager();
    // An error is delivered at once, before this method returns; otherwise the answer arrives
    // through list_cookies.
    if (!manager) return done(error("the window is gone"));
    if (!network_) return list_cookies(manager, std::move(done));
    network_->check();
    // A weak pointer, so that a listing still under way does not keep the watch alive after the
    // window has dropped it. The cookies are then delivered without the checks.
    std::weak_ptr<NetworkProcessWatch> watch = network_;
    list_cookies(manager, [watch, done = std::move(done)](Result<std::vector<Cookie>> listed) {
        if (auto w = watch.lock()) {
            // check() goes first so that the end of the old process is noticed before find() looks
            // for the current one; done runs after both.
            w->check();
            w->find();
        }
        done(std::move(listed));
    });
}

void GtkWindowImpl::set_cookie(const Cookie& cookie) {
    // Once the context is gone the cookie is dropped silently, and first_load_ is not told of one.
    if (WebKitCookieManager* manager = cookie_manager()) {
        add_cookie(manager, cookie);
        first_load_.cookie_handed_over();
    }
}

void GtkWindowImpl::release_first_load() { first_load_.release(cookie_manager()); }

bool GtkWindowImpl::watch_cookie_store(std::function<void()> renewed) {
    // A second call replaces the earlier watch. Listings begun under that one hold only a weak
    // pointer to it and still deliver their cookies.
    network_ = std::make_shared<NetworkProcessWatch>(std::move(renewed));
    // Looks for a process already running; on_load_changed repeats this after each reported load
    // finishes.
    network_->find();
    return true;
}

// The cookie manager reports every change of the profile's store, whoever
// made it (a page, a response, add_cookie).
bool GtkWindowImpl::watch_cookies(std::function<void()> changed) {
    WebKitCookieManager* manager = cookie_manager();
    if (!manager) return false;
    cookies_changed_ = std::move(changed);
    // A second call swaps the callback but keeps the one connection; connecting again would run
    // the callback twice for each change.
    if (!cookies_changed_handler_)
        cookies_changed_handler_ = g_signal_connect(manager, "changed", G_CALLBACK(on_cookies_changed), this);
    return true;
}

void GtkWindowImpl::on_cookies_changed(WebKitCookieManager*, gpointer self) {
    auto* w = static_cast<GtkWindowImpl*>(self);
    if (w->cookies_changed_) w->cookies_changed_();
}

}  // namespace

Result<std::shared_ptr<WindowImpl>> make_window(GtkBackend& backend, const WindowOptions& options,
                                                const Icon& default_icon) {
    // The object is created at its final address first, because build() hands that address to the
    // signals. If build() fails, the destructor releases whatever was created.
    auto window = std::make_shared<GtkWindowImpl>(backend, options);
    if (auto r = window->build(default_icon); !r) return r.err();
    return std::shared_ptr<WindowImpl>(window);
}

// An empty name is never looked up, so it counts as not installed.
bool themed_icon(const std::string& name) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    return theme && !name.empty() && gtk_icon_theme_has_icon(theme, name.c_str());
}

// Expects rows of four bytes a pixel with no padding. The caller owns the pixbuf returned, or gets
// null when the icon does not fit that layout.
GdkPixbuf* pixbuf_from_icon(const Icon& icon) {
    // Multiplied as size_t to avoid overflowing int: 16 x 16 pixels need 16 * 16 * 4 = 1024 bytes.
    // A negative dimension gives a meaningless size here but is refused by the next line.
    const auto size = std::size_t(icon.width) * std::size_t(icon.height) * 4;
    if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != size) return nullptr;
    // Copies the pixels, so the pixbuf does not depend on how long the icon lives.
    GBytes* bytes = g_bytes_new(icon.rgba.data(), size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    // The pixbuf keeps its own reference to the bytes.
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace shell::gtk
