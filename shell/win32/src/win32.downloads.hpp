#pragma once
// The downloads of a WebView2 view, each from DownloadStarting to the one
// `finished` the window's handler gets: told who started it as far as
// WebView2 says, placed where the handler says under a name it owns alone,
// resumed when WebView2 leaves that to the host, ended within a bound when
// WebView2 falls silent, and marked as from the web once complete.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "win32.content.hpp"
#include "win32.webview.hpp"

namespace shell::win32 {

class Downloads : public std::enable_shared_from_this<Downloads> {
public:
    Downloads(DownloadHandler handler, Later later, DownloadBounds bounds);

    // Routes every download of `view` through the handler.
    void watch(ICoreWebView2* view);
    // Ends every download still going as failed, its file removed, and the
    // partial files WebView2 left for them: the view is about to close, or
    // its browser process has ended, and then nothing tells of them more.
    void end_all(const std::string& why);

private:
    struct Tracked;
    // A navigation of the main frame, which may turn into a download.
    struct Navigation {
        std::string uri;
        std::string from;  // the page it leaves
        bool user = false;
    };
    void navigation_starting(ICoreWebView2* view, ICoreWebView2NavigationStartingEventArgs* args);
    DownloadOrigin origin_of(const std::string& url);
    HRESULT starting(ICoreWebView2* view, ICoreWebView2DownloadStartingEventArgs* args);
    void follow(const std::shared_ptr<Tracked>& download);
    void check_later(const std::weak_ptr<Tracked>& download);
    void review(Tracked& download, bool on_check);
    void interrupted(Tracked& download, bool on_check);
    // `why` for the diagnostic; `reason` the cause in plain words, for the user.
    void end(Tracked& download, bool success, const std::string& why, const std::string& reason = {});
    void remove_orphaned_partials(const std::vector<std::shared_ptr<Tracked>>& ended);

    DownloadHandler handler_;
    Later later_;
    DownloadBounds bounds_;
    std::vector<std::shared_ptr<Tracked>> going_;
    std::deque<Navigation> navigations_;  // the last few
    std::uint64_t page_ = 0;
};

}  // namespace shell::win32
