#include "gtk.downloads.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

#include "shell/download_claim.hpp"

namespace shell::gtk {

namespace {

// As long as browsers count a click for what it starts (the "transient
// activation" of HTML): a page may ask its server first and then download.
constexpr gint64 activation_span_us = 5 * G_USEC_PER_SEC;

// The user's input on one view, and which page the user brought up there.
struct Activity {
    gint64 last_input = 0;  // monotonic microseconds
    bool input_since_page = false;
    std::uint64_t page = 0;
};

struct Watch {
    DownloadHandler handler;
    mode_t file_mode;
    Activity activity;
};

gboolean on_input(GtkWidget*, GdkEvent*, gpointer data) {
    auto& activity = static_cast<Watch*>(data)->activity;
    activity.last_input = g_get_monotonic_time();
    activity.input_since_page = true;
    return FALSE;
}

// A click belongs to the document it was made in, as in browsers: the page
// it brings up (and any frame in it) starts without one. A new page counts
// only after the user's input: a page that reloads itself keeps its count
// of downloads.
void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
    auto& activity = static_cast<Watch*>(data)->activity;
    if (load != WEBKIT_LOAD_COMMITTED) return;
    activity.last_input = 0;
    if (!activity.input_since_page) return;
    activity.input_since_page = false;
    ++activity.page;
}

struct DownloadState {
    DownloadHandler handler;
    mode_t file_mode;
    DownloadOrigin origin;
    bool failed = false;
    bool refused = false;  // cancelled before it began: nothing to announce
    // The empty file that claimed the name, told apart from one that another
    // download may have claimed since under the same name.
    std::optional<std::filesystem::path> claim;
    dev_t claim_device = 0;
    ino_t claim_inode = 0;
};

DownloadState& state_of(WebKitDownload* download) {
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "shell-download"));
}

std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
}

// WebKit sends the Referer of the document that asked (a frame's own, not
// the window's); a blob names its creator's origin itself. A page that
// hides its referrer stays unknown.
std::string initiator_of(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    if (!request) return {};
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request)) {
        if (const char* referer = soup_message_headers_get_one(headers, "Referer")) return referer;
    }
    const char* uri = webkit_uri_request_get_uri(request);
    return uri && g_str_has_prefix(uri, "blob:") ? uri : "";
}

// One click starts one download: the ones a page adds after it count as
// automatic, or a click would open the flood gates for its whole span.
DownloadOrigin origin_of(WebKitDownload* download, Activity& activity) {
    DownloadOrigin origin;
    origin.told = true;
    origin.initiator = initiator_of(download);
    origin.user_gesture =
        activity.last_input != 0 && g_get_monotonic_time() - activity.last_input <= activation_span_us;
    if (origin.user_gesture) activity.last_input = 0;
    origin.page = activity.page;
    return origin;
}

// WebKit reports the destination as a file URI or a plain path.
std::optional<std::filesystem::path> destination_of(WebKitDownload* download) {
    const char* destination = webkit_download_get_destination(download);
    if (!destination || !*destination) return std::nullopt;
    if (g_str_has_prefix(destination, "file:")) {
        gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
        if (!path) return std::nullopt;
        std::filesystem::path out(path);
        g_free(path);
        return out;
    }
    return std::filesystem::path(destination);
}

void set_destination(WebKitDownload* download, const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri ? uri : path.c_str());
    g_free(uri);
}

std::filesystem::path proposed_destination(const char* suggested) {
    std::filesystem::path name = suggested ? suggested : "";
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder ? std::filesystem::path(folder) / name : name;
}

// WebKit deletes an existing file when a download fails with "file exists",
// so the destination it gets is always a file of this download's own.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    DownloadState& state = state_of(download);
    auto destination = claim_download_destination(state.handler, download_url(download),
                                                  proposed_destination(suggested), state.origin);
    if (!destination) {
        // The handler has said why, if anything is to be said; no
        // `finished` follows a download it refused.
        state.refused = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    // Our own empty file is replaced; any other failure of the claim shows
    // again when WebKit writes, as a failed download.
    webkit_download_set_allow_overwrite(download, destination->own_file);
    set_destination(download, destination->path);
    struct stat claimed {};
    if (destination->own_file && ::stat(destination->path.c_str(), &claimed) == 0) {
        state.claim = destination->path;
        state.claim_device = claimed.st_dev;
        state.claim_inode = claimed.st_ino;
    }
    return TRUE;
}

// A download refused before its first byte (a proxy that will not connect)
// leaves the empty claim, which WebKit never opened: the name is freed.
void free_unused_claim(const DownloadState& state) {
    if (!state.claim) return;
    struct stat now {};
    if (::stat(state.claim->c_str(), &now) != 0) return;
    if (now.st_dev != state.claim_device || now.st_ino != state.claim_inode || now.st_size != 0) return;
    std::error_code ignored;
    std::filesystem::remove(*state.claim, ignored);
}

void download_failed(WebKitDownload* download, GError* err, gpointer) {
    state_of(download).failed = true;
    if (err && !g_error_matches(err, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        std::fprintf(stderr, "[shell] download failed: %s\n", err->message);
}

void download_finished(WebKitDownload* download, gpointer) {
    DownloadState& state = state_of(download);
    if (state.refused) return;
    if (state.failed) free_unused_claim(state);
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.url = download_url(download);
    event.final_path = destination_of(download);
    event.success = !state.failed;
    if (event.success && event.final_path) ::chmod(event.final_path->c_str(), state.file_mode);
    (void)state.handler(event);
}

// Who started it is taken now: by the time WebKit asks for a destination
// the user may have clicked.
void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    g_object_set_data_full(
        G_OBJECT(download), "shell-download",
        new DownloadState{watch.handler, watch.file_mode, origin_of(download, watch.activity), false, false,
                          std::nullopt, 0, 0},
        [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadHandler handler,
                     mode_t file_mode) {
    if (!handler) return;
    // Owned by the context's handler; the view, which the context outlives
    // in the window, drops its handlers with it.
    auto* watch = new Watch{std::move(handler), file_mode, {}};
    g_signal_connect_data(
        context, "download-started", G_CALLBACK(download_started), watch,
        [](gpointer p, GClosure*) { delete static_cast<Watch*>(p); }, GConnectFlags(0));
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), watch);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), watch);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), watch);
}

}  // namespace shell::gtk
