#include "win32.downloads.hpp"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <map>
#include <optional>
#include <set>

#include "shell/download_claim.hpp"
#include "shell/log_address.hpp"
#include "win32.claim.hpp"
#include "win32.download_reason.hpp"
#include "win32.web_mark.hpp"

namespace shell::win32 {

namespace {

using Clock = std::chrono::steady_clock;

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

// The interruptions WebView2 resumes by itself, from byte 0. Any other one
// that it can resume waits for the host's Resume.
bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
}

// The runtime's own name for a download's data until it completes, beside
// the target: "<GUID>.tmp" (WebView2Feedback #3356, #5211), or the browser
// engine's ".crdownload".
bool partial_file_name(const std::filesystem::path& name) {
    const std::wstring ext = name.extension().wstring();
    if (_wcsicmp(ext.c_str(), L".crdownload") == 0) return true;
    if (_wcsicmp(ext.c_str(), L".tmp") != 0) return false;
    const std::wstring stem = name.stem().wstring();
    if (stem.size() != 36) return false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? stem[i] != L'-' : !iswxdigit(stem[i])) return false;
    }
    return true;
}

std::set<std::filesystem::path> partial_files_in(const std::filesystem::path& folder) {
    std::set<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (partial_file_name(entry.path().filename())) found.insert(entry.path());
    return found;
}

// Enough to find the navigation a download comes from; WebView2 raises
// DownloadStarting right after it, or after its completion.
constexpr std::size_t navigations_kept = 8;

long long seconds_of(std::chrono::milliseconds span) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

}  // namespace

struct Downloads::Tracked {
    Com<ICoreWebView2DownloadOperation> operation;
    std::string url;
    std::string referrer;  // the page the view showed when it started
    std::filesystem::path claimed;
    EventRegistrationToken token{};
    bool done = false;
    INT64 bytes = -1;
    Clock::time_point last_word = Clock::now();
    // Since when it has been interrupted, or resumed without a byte.
    std::optional<Clock::time_point> interrupted_since;
    // The runtime's partial files in the folder when it started.
    std::set<std::filesystem::path> partials_at_start;
};

Downloads::Downloads(DownloadHandler handler, Later later, DownloadBounds bounds)
    : handler_(std::move(handler)), later_(std::move(later)), bounds_(bounds) {}

void Downloads::watch(ICoreWebView2* view) {
    if (!handler_) return;
    Com<ICoreWebView2_4> view4;
    view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(view4.put()));
    if (!view4) {
        std::fputs("[shell] downloads: this WebView2 runtime cannot place downloads\n", stderr);
        return;
    }
    std::weak_ptr<Downloads> self = weak_from_this();
    auto starting =
        make_handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
                     ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
            [self](ICoreWebView2* sender, ICoreWebView2DownloadStartingEventArgs* args) {
                auto alive = self.lock();
                return alive ? alive->starting(sender, args) : S_OK;
            });
    auto navigating = make_handler<ICoreWebView2NavigationStartingEventHandler,
                                   IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                   ICoreWebView2NavigationStartingEventArgs*>(
        [self](ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) {
            if (auto alive = self.lock()) alive->navigation_starting(sender, args);
            return S_OK;
        });
    EventRegistrationToken token{};
    view->add_NavigationStarting(navigating.get(), &token);
    view4->add_DownloadStarting(starting.get(), &token);
}

// IsUserInitiated is TRUE for whatever the page's script did not start (a
// link the user followed, the host's own Navigate). A redirect keeps what
// its navigation began as. Such a navigation brings up another page.
void Downloads::navigation_starting(ICoreWebView2* view, ICoreWebView2NavigationStartingEventArgs* args) {
    Navigation n;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Uri(&uri))) return;
    n.uri = take_string(uri);
    BOOL redirected = FALSE;
    args->get_IsRedirected(&redirected);
    if (redirected && !navigations_.empty()) {
        n.from = navigations_.back().from;
        n.user = navigations_.back().user;
    } else {
        BOOL user = FALSE;
        args->get_IsUserInitiated(&user);
        n.user = user;
        LPWSTR source = nullptr;
        if (view && SUCCEEDED(view->get_Source(&source))) n.from = take_string(source);
        if (n.user) ++page_;
    }
    navigations_.push_back(std::move(n));
    if (navigations_.size() > navigations_kept) navigations_.pop_front();
}

// WebView2 says nothing of a download's frame or gesture. One that a
// navigation of the main frame turned into comes from the page it left,
// with that navigation's gesture; any other (a frame's, a script's link
// with the download attribute, a blob) is judged by its own address, which
// is a frame's own site when the frame goes to its attachment, and without
// a gesture.
DownloadOrigin Downloads::origin_of(const std::string& url) {
    DownloadOrigin origin;
    origin.told = true;
    origin.page = page_;
    for (auto it = navigations_.rbegin(); it != navigations_.rend(); ++it) {
        if (it->uri != url) continue;
        origin.initiator = it->from;
        origin.user_gesture = it->user;
        // One navigation, one download.
        navigations_.erase(std::next(it).base());
        return origin;
    }
    origin.initiator = url;
    return origin;
}

HRESULT Downloads::starting(ICoreWebView2* view, ICoreWebView2DownloadStartingEventArgs* args) {
    Com<ICoreWebView2DownloadOperation> operation;
    if (FAILED(args->get_DownloadOperation(operation.put())) || !operation) return S_OK;
    auto download = std::make_shared<Tracked>();
    download->url = download_url(operation.get());
    LPWSTR source = nullptr;
    if (view && SUCCEEDED(view->get_Source(&source))) download->referrer = take_string(source);
    // No download bar: the application announces downloads itself.
    args->put_Handled(TRUE);
    auto destination =
        claim_download_destination(handler_, download->url, proposed_path(args), origin_of(download->url));
    if (!destination) {
        args->put_Cancel(TRUE);
        return S_OK;
    }
    args->put_ResultFilePath(destination->path.c_str());
    download->operation = std::move(operation);
    download->claimed = destination->path;
    download->partials_at_start = partial_files_in(destination->path.parent_path());
    follow(download);
    return S_OK;
}

void Downloads::follow(const std::shared_ptr<Tracked>& download) {
    std::weak_ptr<Downloads> self = weak_from_this();
    std::weak_ptr<Tracked> tracked = download;
    auto changed =
        make_handler<ICoreWebView2StateChangedEventHandler, IID_ICoreWebView2StateChangedEventHandler,
                     ICoreWebView2DownloadOperation*, IUnknown*>(
            [self, tracked](ICoreWebView2DownloadOperation*, IUnknown*) {
                auto alive = self.lock();
                auto d = tracked.lock();
                if (alive && d) alive->review(*d, false);
                return S_OK;
            });
    download->operation->add_StateChanged(changed.get(), &download->token);
    going_.push_back(download);
    check_later(download);
}

void Downloads::check_later(const std::weak_ptr<Tracked>& download) {
    std::weak_ptr<Downloads> self = weak_from_this();
    later_(bounds_.check_every, [self, download] {
        auto alive = self.lock();
        auto d = download.lock();
        if (!alive || !d || d->done) return;
        alive->review(*d, true);
        if (!d->done) alive->check_later(d);
    });
}

// What the download's state says now, from its event or from a check.
// A check finds an end whose event never came, and sees whether the
// download still moves.
void Downloads::review(Tracked& download, bool on_check) {
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    if (FAILED(download.operation->get_State(&state)))
        return end(download, false, "its state cannot be read");
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) return end(download, true, {});
    const auto now = Clock::now();
    if (download.interrupted_since && now - *download.interrupted_since >= bounds_.interrupted_for) {
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        download.operation->get_InterruptReason(&reason);
        return end(download, false,
                   "interrupted for " + std::to_string(seconds_of(bounds_.interrupted_for)) + " s; given up",
                   download_failure_reason(reason));
    }
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) return interrupted(download, on_check);
    INT64 bytes = 0;
    download.operation->get_BytesReceived(&bytes);
    if (!on_check || bytes != download.bytes) {
        if (bytes != download.bytes) download.interrupted_since.reset();
        download.bytes = bytes;
        download.last_word = now;
    } else if (now - download.last_word >= bounds_.silent_for) {
        end(download, false,
            "no byte and no word from WebView2 for " + std::to_string(seconds_of(bounds_.silent_for)) +
                " s; given up");
    }
}

// WebView2 resumes three kinds of interruption itself; the others it can
// resume wait for Resume, which is tried at each check until the network
// (or whatever broke) is back or the bound has passed.
void Downloads::interrupted(Tracked& download, bool on_check) {
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    download.operation->get_InterruptReason(&reason);
    BOOL can_resume = FALSE;
    if (FAILED(download.operation->get_CanResume(&can_resume)) || !can_resume) {
        // The runtime's own words are the reason; a cancel by the user needs none.
        const bool cancelled = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
        return end(download, false, cancelled ? "" : "interrupted (reason " + std::to_string(reason) + ")",
                   download_failure_reason(reason));
    }
    if (!download.interrupted_since) download.interrupted_since = Clock::now();
    if (on_check && !resumes_by_itself(reason)) download.operation->Resume();
}

void Downloads::end(Tracked& download, bool success, const std::string& why, const std::string& reason) {
    if (download.done) return;
    download.done = true;
    download.operation->remove_StateChanged(download.token);
    if (!why.empty())
        std::fprintf(stderr, "[shell] download %s: %s\n", log_address(download.url).c_str(), why.c_str());
    std::filesystem::path final_path = result_path(download.operation.get());
    if (!success) {
        // A failed download leaves nothing in the folder: WebView2 keeps the
        // partial file of an interrupted one unless it is cancelled, and
        // what it wrote under the claimed name is this download's own.
        (void)download.operation->Cancel();
        std::error_code ec;
        std::filesystem::remove(final_path.empty() ? download.claimed : final_path, ec);
        if (!final_path.empty() && final_path != download.claimed)
            std::filesystem::remove(download.claimed, ec);
    } else {
        // The placeholder of a download that wrote elsewhere goes.
        if (final_path != download.claimed) drop_empty_claim(download.claimed);
        // Marked before the user hears of it and can open it.
        const auto& saved = final_path.empty() ? download.claimed : final_path;
        if (auto marked = mark_as_from_the_web(saved, download.referrer, download.url); !marked)
            std::fprintf(stderr, "[shell] download %s: %s\n", log_address(download.url).c_str(),
                         marked.error().c_str());
    }
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::finished;
    event.url = download.url;
    if (!final_path.empty()) event.final_path = final_path;
    event.success = success;
    event.reason = reason;
    std::erase_if(going_, [&](const auto& d) { return d.get() == &download; });
    (void)handler_(event);
}

void Downloads::end_all(const std::string& why) {
    auto going = going_;
    for (auto& d : going) end(*d, false, why);
    remove_orphaned_partials(going);
}

// A browser process that ended takes with it the only one who could remove
// its downloads' partial files, under names of its own: those that appeared
// in a folder since the first of these downloads there started go.
void Downloads::remove_orphaned_partials(const std::vector<std::shared_ptr<Tracked>>& ended) {
    std::map<std::filesystem::path, const std::set<std::filesystem::path>*> earliest;
    for (const auto& d : ended) earliest.emplace(d->claimed.parent_path(), &d->partials_at_start);
    for (const auto& [folder, before] : earliest) {
        for (const auto& partial : partial_files_in(folder)) {
            if (before->contains(partial)) continue;
            std::error_code ec;
            std::filesystem::remove(partial, ec);
        }
    }
}

}  // namespace shell::win32
