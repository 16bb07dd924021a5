/*
 * Joins a GTK search bar to WebKit's find controller for one web view. A changed entry, or opening
 * the bar with text in it, starts a search; the controller answers later by signal, and the answer
 * sets the status label. Closing only switches the bar's search mode off, and the handler of that
 * change ends the search and gives the focus back to the page. The callbacks get a bare pointer to
 * the bar object, so its destructor disconnects them before giving up its references.
 */
#include "gtk.find_bar.hpp"

#include <climits>

namespace shell::gtk {

namespace {

constexpr const char* no_match = "No match";
// Wrapping means that the next match after the last one is the first again.
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

}  // namespace

// The controller is kept: the bar may outlive the view by a moment.
FindBar::FindBar(WebKitWebView* view)
    : view_(view),
      controller_(WEBKIT_FIND_CONTROLLER(g_object_ref(webkit_web_view_get_find_controller(view)))) {
    bar_ = gtk_search_bar_new();
    // Takes over the new widget's floating reference, so `bar_` stays valid until the destructor,
    // even if its container lets go of it sooner.
    g_object_ref_sink(bar_);
    entry_ = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry_), 30);
    status_ = gtk_label_new("");
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), status_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(bar_), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(bar_), GTK_ENTRY(entry_));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(bar_), TRUE);
    gtk_widget_show_all(bar_);
    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_changed), this);
    g_signal_connect(entry_, "stop-search", G_CALLBACK(on_stop), this);
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key), this);
    g_signal_connect(controller_, "found-text", G_CALLBACK(on_found), this);
    g_signal_connect(controller_, "failed-to-find-text", G_CALLBACK(on_failed), this);
    // The close button and Esc both end here.
    g_signal_connect(bar_, "notify::search-mode-enabled", G_CALLBACK(on_revealed), this);
}

FindBar::~FindBar() {
    // The controller can live on with the view, and would otherwise call into a deleted object.
    g_signal_handlers_disconnect_by_data(controller_, this);
    g_signal_handlers_disconnect_by_data(bar_, this);
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_object_unref(controller_);
    g_object_unref(bar_);
}

// The state is read from the widget rather than kept in a field, so it is right after the user
// closes the bar too.
bool FindBar::is_open() const { return gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar_)); }

void FindBar::open() {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), TRUE);
    gtk_widget_grab_focus(entry_);  // selects the text, ready to be replaced
    // The same text causes no "search-changed", so the search is started here.
    if (gtk_entry_get_text_length(GTK_ENTRY(entry_)) > 0) search();
}

void FindBar::close() { gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(bar_), FALSE); }

void FindBar::next() {
    if (!is_open()) return open();
    // Without a search text nothing has been searched yet, and there is no match to step to.
    if (webkit_find_controller_get_search_text(controller_)) webkit_find_controller_search_next(controller_);
}

void FindBar::previous() {
    if (!is_open()) return open();
    if (webkit_find_controller_get_search_text(controller_))
        webkit_find_controller_search_previous(controller_);
}

void FindBar::search() {
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
    if (!text || !*text) {
        // Ends the search and its highlighting. No found or failed signal answers an empty entry,
        // so an earlier "No match" is cleared by hand.
        webkit_find_controller_search_finish(controller_);
        say("");
        return;
    }
    // G_MAXUINT sets no practical limit on the matches. The result comes through `on_found` or
    // `on_failed`.
    webkit_find_controller_search(controller_, text, find_options, G_MAXUINT);
}

void FindBar::say(const char* text) { gtk_label_set_text(GTK_LABEL(status_), text); }

void FindBar::on_changed(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->search(); }

void FindBar::on_stop(GtkSearchEntry*, gpointer self) { static_cast<FindBar*>(self)->close(); }

// Enter goes to the next match, Shift+Enter to the one before, as in browsers.
gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter ||
                       event->keyval == GDK_KEY_ISO_Enter;
    // FALSE passes other keys on to the entry, so typing still works.
    if (!enter) return FALSE;
    if (event->state & GDK_SHIFT_MASK)
        bar->previous();
    else
        bar->next();
    return TRUE;
}

void FindBar::on_found(WebKitFindController*, guint, gpointer self) { static_cast<FindBar*>(self)->say(""); }

void FindBar::on_failed(WebKitFindController*, gpointer self) { static_cast<FindBar*>(self)->say(no_match); }

void FindBar::on_revealed(GObject*, GParamSpec*, gpointer self) {
    auto* bar = static_cast<FindBar*>(self);
    // The property also changes when the bar opens, which needs no cleaning up.
    if (bar->is_open()) return;
    webkit_find_controller_search_finish(bar->controller_);
    bar->say("");
    gtk_widget_grab_focus(GTK_WIDGET(bar->view_));
}

}  // namespace shell::gtk
