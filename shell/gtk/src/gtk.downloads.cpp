#include "gtk.downloads.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <memory>

#include "shell/download_claim.hpp"

namespace shell::gtk {

namespace {

struct DownloadState {
    DownloadHandler handler;
    mode_t file_mode;
    bool failed = false;
};

struct Watch {
    DownloadHandler handler;
    mode_t file_mode;
};

DownloadState& state_of(WebKitDownload* download) {
    return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), "shell-download"));
}

std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    return uri ? uri : "";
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
    auto destination = claim_download_destination(state_of(download).handler, download_url(download),
                                                  proposed_destination(suggested));
    if (!destination) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // Our own empty file is replaced; any other failure of the claim shows
    // again when WebKit writes, as a failed download.
    webkit_download_set_allow_overwrite(download, destination->own_file);
    set_destination(download, destination->path);
    return TRUE;
}

void download_failed(WebKitDownload* download, GError* err, gpointer) {
    state_of(download).failed = true;
    if (err && !g_error_matches(err, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
        std::fprintf(stderr, "[shell] download failed: %s\n", err->message);
}

void download_finished(WebKitDownload* download, gpointer) {
    DownloadState& state = state_of(download);
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.url = download_url(download);
    event.final_path = destination_of(download);
    event.success = !state.failed;
    if (event.success && event.final_path) ::chmod(event.final_path->c_str(), state.file_mode);
    (void)state.handler(event);
}

void download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    g_object_set_data_full(G_OBJECT(download), "shell-download",
                           new DownloadState{watch.handler, watch.file_mode, false},
                           [](gpointer p) { delete static_cast<DownloadState*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(download_finished), nullptr);
}

}  // namespace

void watch_downloads(WebKitWebContext* context, DownloadHandler handler, mode_t file_mode) {
    if (!handler) return;
    g_signal_connect_data(
        context, "download-started", G_CALLBACK(download_started), new Watch{std::move(handler), file_mode},
        [](gpointer p, GClosure*) { delete static_cast<Watch*>(p); }, GConnectFlags(0));
}

}  // namespace shell::gtk
