#include "gtk.new_windows.hpp"

#include <algorithm>
#include <string_view>

namespace shell::gtk {

namespace {

// As long as Chromium and Firefox count a click for window.open, so that a
// page behaves here as it does on Windows, where the runtime decides.
constexpr gint64 activation_span_us = 5 * G_USEC_PER_SEC;

bool blank(std::string_view uri) { return uri.empty() || uri == "about:blank"; }

const char* uri_of(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

}  // namespace

// A blank window the user asked for: a view in a window that is never
// shown. The first address its page gives it goes to the handler instead of
// loading; then, at the bound, or when the page closes it, it goes.
struct NewWindows::Blank {
    Blank(NewWindows& owner, WebKitWebView* related);
    ~Blank();
    Blank(const Blank&) = delete;
    Blank& operator=(const Blank&) = delete;

    static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer self);
    static void on_close(WebKitWebView*, gpointer self);
    static gboolean on_bound(gpointer self);
    static gboolean on_finish(gpointer self);
    // Ends it once the signal that asked has returned.
    void finish();

    NewWindows& owner;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    WebKitWebView* view;
    guint bound = 0;
    guint finishing = 0;
};

NewWindows::Blank::Blank(NewWindows& o, WebKitWebView* related)
    : owner(o), view(WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(related))) {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), this);
    g_signal_connect(view, "close", G_CALLBACK(on_close), this);
    bound = g_timeout_add_seconds(guint(blank_window_wait.count()), on_bound, this);
}

NewWindows::Blank::~Blank() {
    if (bound) g_source_remove(bound);
    if (finishing) g_source_remove(finishing);
    g_signal_handlers_disconnect_by_data(view, this);
    gtk_widget_destroy(window);
}

gboolean NewWindows::Blank::on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
    auto* b = static_cast<Blank*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || b->finishing) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const char* uri = uri_of(webkit_navigation_policy_decision_get_navigation_action(navigation));
    if (blank(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    b->owner.hand_on(uri);
    b->finish();
    return TRUE;
}

void NewWindows::Blank::on_close(WebKitWebView*, gpointer self) { static_cast<Blank*>(self)->finish(); }

gboolean NewWindows::Blank::on_bound(gpointer self) {
    auto* b = static_cast<Blank*>(self);
    b->bound = 0;
    b->finish();
    return G_SOURCE_REMOVE;
}

void NewWindows::Blank::finish() {
    if (!finishing) finishing = g_idle_add(on_finish, this);
}

gboolean NewWindows::Blank::on_finish(gpointer self) {
    auto* b = static_cast<Blank*>(self);
    b->finishing = 0;
    auto& blanks = b->owner.blanks_;
    // Frees `b`.
    std::erase_if(blanks, [b](const std::unique_ptr<Blank>& p) { return p.get() == b; });
    return G_SOURCE_REMOVE;
}

NewWindows::NewWindows(WebKitWebView* view, NewWindowHandler handler)
    : view_(view), handler_(std::move(handler)) {
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_input), this);
    g_signal_connect(view_, "key-press-event", G_CALLBACK(on_input), this);
}

NewWindows::~NewWindows() {
    blanks_.clear();
    g_signal_handlers_disconnect_by_data(view_, this);
}

gboolean NewWindows::on_input(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<NewWindows*>(self)->last_input_ = g_get_monotonic_time();
    return FALSE;
}

// Only the view's own input counts, and each input once: WebKit calls
// every window.open inside a click's handler a user gesture, however many
// the page makes.
bool NewWindows::user_asked() {
    const bool recent = last_input_ != 0 && g_get_monotonic_time() - last_input_ <= activation_span_us;
    if (!recent) return false;
    last_input_ = 0;
    return true;
}

void NewWindows::hand_on(const char* uri) {
    if (handler_) handler_(uri);
}

GtkWidget* NewWindows::create(WebKitNavigationAction* action) {
    if (!user_asked()) return nullptr;
    const char* uri = uri_of(action);
    if (!blank(uri)) {
        hand_on(uri);
        return nullptr;
    }
    blanks_.push_back(std::make_unique<Blank>(*this, view_));
    return GTK_WIDGET(blanks_.back()->view);
}

void NewWindows::follow(WebKitNavigationAction* action) {
    if (!user_asked()) return;
    const char* uri = uri_of(action);
    hand_on(*uri ? uri : "about:blank");
}

}  // namespace shell::gtk
