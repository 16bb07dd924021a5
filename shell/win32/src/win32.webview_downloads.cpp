// Downloads of a WebView2 view, placed and reported by the window's handler.

#include <cstdio>

#include "win32.claim.hpp"
#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

// A name is claimed by creating the file; the handler is asked again when
// another download or program took the name first.
constexpr int claim_attempts = 3;

std::string download_url(ICoreWebView2DownloadOperation* operation) {
    LPWSTR uri = nullptr;
    if (FAILED(operation->get_Uri(&uri))) return {};
    return take_string(uri);
}

std::filesystem::path result_path(ICoreWebView2DownloadOperation* operation) {
    LPWSTR path = nullptr;
    if (FAILED(operation->get_ResultFilePath(&path)) || !path) return {};
    return path_from_utf8(take_string(path));
}

std::filesystem::path proposed_path(ICoreWebView2DownloadStartingEventArgs* args) {
    LPWSTR path = nullptr;
    if (FAILED(args->get_ResultFilePath(&path)) || !path) return {};
    return path_from_utf8(take_string(path));
}

// The destination the handler chose and this download now owns, or nothing
// when the download is to be cancelled.
std::optional<std::filesystem::path> claimed_destination(const DownloadHandler& handler,
                                                         const std::string& url,
                                                         const std::filesystem::path& proposed) {
    for (int attempt = 0; attempt < claim_attempts; ++attempt) {
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::requested;
        event.url = url;
        event.destination = proposed;
        if (!handler(event)) return std::nullopt;
        auto claim = claim_file(event.destination);
        if (claim && *claim == Claim::taken) continue;
        // Any other failure of the claim shows again when WebView2 writes,
        // as a failed download.
        return event.destination;
    }
    std::fprintf(stderr, "[shell] download: no free name for %s\n", url.c_str());
    return std::nullopt;
}

// Whether the download has ended for good. An interruption WebView2 can
// resume is not an end: it goes on by itself (a server without ranges, a
// file too short or a hash mismatch restart it), and meanwhile its name
// stays claimed so that no other download takes it.
bool final_state(ICoreWebView2DownloadOperation* operation, COREWEBVIEW2_DOWNLOAD_STATE state) {
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return false;
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) return true;
    BOOL can_resume = FALSE;
    return FAILED(operation->get_CanResume(&can_resume)) || !can_resume;
}

void report_finished(const DownloadHandler& handler, const std::string& url,
                     ICoreWebView2DownloadOperation* operation, const std::filesystem::path& claimed,
                     bool success) {
    std::filesystem::path final_path = result_path(operation);
    if (!success) {
        // A failed download leaves nothing in the folder: WebView2 keeps the
        // partial file of an interrupted one unless it is cancelled.
        (void)operation->Cancel();
        std::error_code ec;
        std::filesystem::remove(final_path.empty() ? claimed : final_path, ec);
        if (!final_path.empty() && final_path != claimed) std::filesystem::remove(claimed, ec);
    } else if (final_path != claimed) {
        // The placeholder of a download that wrote elsewhere goes.
        drop_empty_claim(claimed);
    }
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.url = url;
    if (!final_path.empty()) event.final_path = final_path;
    event.success = success;
    (void)handler(event);
}

void follow(ICoreWebView2DownloadOperation* operation, DownloadHandler handler, std::string url,
            std::filesystem::path claimed) {
    auto changed =
        make_handler<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
                     ICoreWebView2DownloadOperation*, IUnknown*>(
            [handler, url, claimed, done = false](ICoreWebView2DownloadOperation* sender, IUnknown*) mutable {
                COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                if (done || FAILED(sender->get_State(&state)) || !final_state(sender, state)) return S_OK;
                done = true;
                report_finished(handler, url, sender, claimed,
                                state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED);
                return S_OK;
            });
    EventRegistrationToken token{};
    operation->add_StateChanged(changed.get(), &token);
}

HRESULT download_starting(const DownloadHandler& handler, ICoreWebView2DownloadStartingEventArgs* args) {
    Com<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return S_OK;
    const std::string url = download_url(operation.get());
    // No download bar: the application announces downloads itself.
    args->put_Handled(TRUE);
    auto destination = claimed_destination(handler, url, proposed_path(args));
    if (!destination) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    args->put_ResultFilePath(destination->c_str());
    follow(operation.get(), handler, url, *destination);
    return S_OK;
}

}  // namespace

void watch_downloads(ICoreWebView2* view, DownloadHandler handler) {
    if (!handler) return;
    Com<ICoreWebView2_4> view4;
    view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put()));
    if (!view4) {
        std::fputs("[shell] downloads: this WebView2 runtime cannot place downloads\n", stderr);
        return;
    }
    auto starting =
        make_handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
                     ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
            [handler](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                return download_starting(handler, args);
            });
    EventRegistrationToken token{};
    view4->add_DownloadStarting(starting.get(), &token);
}

}  // namespace shell::win32
