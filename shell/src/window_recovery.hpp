#pragma once
// Keeps one window's page alive: shows the offline page when the page cannot
// load and tries again by itself until it does, and loads the page again
// when its content process ends. Main thread only; the core owns one per
// window and forwards the backend's reports to it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/backend.hpp"
#include "shell/page_recovery.hpp"

namespace shell {

class WindowRecovery : public std::enable_shared_from_this<WindowRecovery> {
public:
    // `watch` starts the backend's connectivity watch; the core passes it
    // to every window and runs it once, at the first failure.
    WindowRecovery(Backend& backend, std::string product, std::weak_ptr<WindowImpl> window,
                   std::function<void()> watch);

    void page_load(const PageLoadEvent& event);
    void load_failed(const LoadFailure& failure);
    void content_ended(const ContentEnd& end);
    // The main frame's load of `url` became a download.
    void load_became_download(const std::string& url);
    // The user asks for the page again: true when this took it (the offline
    // page tries its address again at once).
    bool reload();
    // A moment worth trying at once a page that could not load: the network
    // came back, the computer woke, the user brought the window up.
    void retry_now(const std::string& why);

private:
    struct Offline {
        std::string url;   // the address "Try again" and the retries load
        std::string line;  // what the page says
        int failures = 0;  // in a row, since the page last loaded
    };

    void show_offline(const std::string& diagnostic);
    bool try_again_whole(const std::string& url);
    void retry(unsigned round);
    void load_offline_url();
    // After `recovery::load_limit`, load number `load` counts as failed
    // unless something has ended since.
    void bound_load(unsigned round, unsigned load);
    void overdue(unsigned round, unsigned load);
    void recovered(const std::string& url);
    void log(const std::string& text) const;

    Backend& backend_;
    const std::string product_;
    std::weak_ptr<WindowImpl> window_;
    std::function<void()> watch_;
    std::string label_;

    std::optional<Offline> offline_;
    std::string last_page_;     // the last address of the web that loaded
    bool loading_ = false;      // a load of the page is under way
    unsigned load_ = 0;         // counts the loads that started
    bool load_failed_ = false;  // ... and has failed
    unsigned round_ = 0;        // a retry timer acts only in its own round
    // The user's "Try again" went to the address as the page shows it; the
    // whole address is on its way in its place.
    bool trying_whole_ = false;
    recovery::CrashLoop crashes_;
};

}  // namespace shell
