#pragma once
// Find in page: a GtkSearchBar over the web view's find controller, as a
// browser's Ctrl+F bar. Main thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk {

class FindBar {
public:
    explicit FindBar(WebKitWebView* view);
    ~FindBar();
    FindBar(const FindBar&) = delete;
    FindBar& operator=(const FindBar&) = delete;

    // The bar, to be packed above the view; hidden until `open`.
    GtkWidget* widget() const { return bar_; }
    // Shows the bar with its text selected and the keyboard in it.
    void open();
    // The next or the previous match of the text in the bar.
    void next();
    void previous();
    // Hides the bar, clears the matches and gives the keyboard back to the page.
    void close();
    bool is_open() const;

private:
    static void on_changed(GtkSearchEntry*, gpointer self);
    static void on_stop(GtkSearchEntry*, gpointer self);
    static gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer self);
    static void on_found(WebKitFindController*, guint count, gpointer self);
    static void on_failed(WebKitFindController*, gpointer self);
    static void on_revealed(GObject*, GParamSpec*, gpointer self);

    void search();
    void say(const char* text);

    WebKitWebView* view_;
    WebKitFindController* controller_;
    GtkWidget* bar_ = nullptr;
    GtkWidget* entry_ = nullptr;
    GtkWidget* status_ = nullptr;
};

}  // namespace shell::gtk
