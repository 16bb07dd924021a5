#include "window_recovery.hpp"

#include <cstdio>

#include "offline_page.hpp"
#include "shell/log_address.hpp"

namespace shell {

namespace {
std::string in_seconds(std::chrono::seconds wait) { return std::to_string(wait.count()) + " s"; }

// Whatever loads the offline page again (the browser's F5, Back to an
// earlier copy), it is not at an address of the web, and the service is.
bool web_address(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}
}  // namespace

WindowRecovery::WindowRecovery(Backend& backend, std::string product, std::weak_ptr<WindowImpl> window,
                               std::function<void()> watch)
    : backend_(backend), product_(std::move(product)), window_(std::move(window)), watch_(std::move(watch)) {
    // Copied once, so log needs no living window.
    if (auto w = window_.lock()) label_ = w->label();
}

void WindowRecovery::page_load(const PageLoadEvent& event) {
    if (event.kind == PageLoadEvent::Kind::started) {
        loading_ = true;
        ++load_;
        load_failed_ = false;
        trying_whole_ = try_again_whole(event.url);
        return;
    }
    if (trying_whole_) return;  // the load replaced by the whole address's
    const bool failed = load_failed_;
    loading_ = false;
    load_failed_ = false;
    if (failed || !web_address(event.url)) return;
    last_page_ = event.url;
    if (offline_) recovered(event.url);
}

// The offline page's "Try again" leads to the address without its query:
// what it stood for is loaded whole instead, once the engine's event has
// returned.
bool WindowRecovery::try_again_whole(const std::string& url) {
    if (!offline_ || url == offline_->url || url != shown_address(offline_->url)) return false;
    std::weak_ptr<WindowImpl> window = window_;
    const std::string whole = offline_->url;
    backend_.dispatch([window, whole] {
        if (auto w = window.lock()) (void)w->navigate(whole);
    });
    return true;
}

void WindowRecovery::load_failed(const LoadFailure& failure) {
    if (trying_whole_) return;  // the whole address is on its way
    load_failed_ = true;
    const int failures = offline_ ? offline_->failures : 0;
    offline_ = Offline{failure.url, offline_line(product_, failure.reason), failures};
    show_offline("cannot load " + log_address(failure.url) + " (" + failure.detail + ")");
    if (watch_) watch_();
}

void WindowRecovery::content_ended(const ContentEnd& end) {
    loading_ = false;
    load_failed_ = false;
    if (offline_) {
        // The offline page went with the process, and perhaps a retry too.
        show_offline("the offline page's content process ended (" + end.detail + ")");
        return;
    }
    if (end.url.empty())
        return log("the page's content process ended (" + end.detail + ") with no address to load");
    if (crashes_.reload_allowed(recovery::Clock::now())) {
        log("the page's content process ended (" + end.detail + "); loading " + log_address(end.url) +
            " again");
        if (auto w = window_.lock()) (void)w->navigate(end.url);
        return;
    }
    offline_ = Offline{end.url, crash_loop_line(product_), 0};
    show_offline("the page's content process ended (" + end.detail + ") more than " +
                 std::to_string(recovery::crash_reloads) + " times within " +
                 in_seconds(recovery::crash_span));
}

// An address that failed as a page may answer with a file the next time
// (an export that broke off before its first answer came through): it is
// saved, and trying it as a page again would only save it again. The
// window goes back to the page the user was on.
void WindowRecovery::load_became_download(const std::string& url) {
    if (!offline_) return;
    offline_.reset();
    ++round_;
    if (last_page_.empty()) return log(url + " is a download; nothing to go back to");
    log(url + " is a download; back to " + last_page_);
    if (auto w = window_.lock()) (void)w->navigate(last_page_);
}

bool WindowRecovery::reload() {
    if (!offline_) return false;
    retry_now("asked to reload");
    return true;
}

void WindowRecovery::retry_now(const std::string& why) {
    if (!offline_ || loading_) return;
    // A new situation: the waits start short again.
    offline_->failures = 0;
    ++round_;
    log(why + "; trying " + log_address(offline_->url) + " now");
    load_offline_url();
}

// Loads the page the offline page stands for. Its end, failed or not, moves
// the round on; a load whose end never comes is bounded.
void WindowRecovery::load_offline_url() {
    auto w = window_.lock();
    if (!w) return;
    (void)w->navigate(offline_->url);
    bound_load(round_, load_ + 1);
}

void WindowRecovery::bound_load(unsigned round, unsigned load) {
    std::weak_ptr<WindowRecovery> self = weak_from_this();
    backend_.dispatch_after(recovery::load_limit, [self, round, load] {
        if (auto alive = self.lock()) alive->overdue(round, load);
    });
}

// Shows the offline page for `offline_` and sets the next retry.
void WindowRecovery::show_offline(const std::string& diagnostic) {
    auto w = window_.lock();
    // Without a window no new timer is set, and the chain of retries ends.
    if (!w) return;
    (void)w->show_local_page(offline_page(product_, offline_->line, offline_->url));
    // Counted before use: the first failure asks for attempt 1 and waits first_wait, the third
    // waits four times that, unless longest_wait is reached.
    const auto wait = recovery::retry_delay(++offline_->failures);
    const unsigned round = ++round_;
    // The timer must not keep this object alive. The object has to be owned by a shared_ptr, or
    // self is empty and no retry happens.
    std::weak_ptr<WindowRecovery> self = weak_from_this();
    backend_.dispatch_after(wait, [self, round] {
        if (auto alive = self.lock()) alive->retry(round);
    });
    log(diagnostic + "; trying again in " + in_seconds(wait));
}

void WindowRecovery::retry(unsigned round) {
    if (!offline_ || round != round_) return;
    // A load under way (the user's "Try again") decides by itself, within
    // its bound.
    if (loading_) return bound_load(round, load_);
    load_offline_url();
}

// Nothing has ended since the load was bounded: neither a failure nor the
// page (each moves the round on). A later load under way gets a bound of
// its own; otherwise the load counts as failed.
void WindowRecovery::overdue(unsigned round, unsigned load) {
    if (!offline_ || round != round_) return;
    if (loading_ && load_ != load) return bound_load(round, load_);
    loading_ = false;
    load_failed_ = false;
    show_offline("no end of the load of " + log_address(offline_->url) + " within " +
                 in_seconds(recovery::load_limit));
}

void WindowRecovery::recovered(const std::string& url) {
    offline_.reset();
    ++round_;
    log("loaded " + log_address(url) + " again");
}

void WindowRecovery::log(const std::string& text) const {
    std::fprintf(stderr, "[shell] %s: %s\n", label_.c_str(), text.c_str());
}

}  // namespace shell
