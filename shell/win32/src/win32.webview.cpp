// The web content on WebView2: the environment with its data folder, one
// controller in the window, and the view's events. WebView2 builds the view
// asynchronously; what the window asks before it is ready waits in order.
// Navigations also wait for the first load's release when it is held.
// When the browser process exits the view is gone for good: a new one is
// built on the same data folder, and calls wait for it the same way.
//
// WebView2's navigation events say less than they seem to. A link to a
// file ends its navigation as failed (CONNECTION_ABORTED, no HTTP status),
// exactly as a cut connection does, with its DownloadStarting before or
// after; a new window handled can end a failed navigation to its address
// in the window that asked; the shell's own page is navigated to again by
// the browser's F5 or Back; single-page services change the address
// without a navigation; an unresponsive renderer is reported every few
// seconds while it stays so.

#include "win32.webview.hpp"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <unordered_set>
#include <utility>

#include "shell/page_recovery.hpp"
#include "win32.content.hpp"
#include "win32.downloads.hpp"
#include "win32.first_load.hpp"

namespace shell::win32 {

namespace {

class WebView2Content final : public WebContent {
public:
    WebView2Content(HWND parent, ContentSettings settings, ContentEvents events)
        : parent_(parent),
          settings_(std::move(settings)),
          events_(std::move(events)),
          first_load_(settings_.options.hold_first_load),
          downloads_(std::make_shared<Downloads>(settings_.options.on_download, settings_.later,
                                                 settings_.download_bounds)) {}
    ~WebView2Content() override { close(); }

    void start();

    void resize(const RECT& bounds) override;
    void set_visible(bool visible) override;
    void parent_moved() override;
    void focus() override;
    void navigate(const std::string& url) override;
    void show_local_page(const std::string& html) override;
    void eval(const std::string& script) override;
    void cookies(std::function<void(Result<std::vector<Cookie>>)> done) override;
    void set_cookie(const Cookie& cookie) override;
    void release_first_load() override;
    bool watch_cookie_store(std::function<void()> renewed) override;
    void close() override;

private:
    HRESULT environment_created(HRESULT hr, ICoreWebView2Environment* environment);
    HRESULT controller_created(HRESULT hr, ICoreWebView2Controller* controller);
    void configure();
    void watch_navigation();
    void navigation_started(UINT64 id, std::string url);
    void navigation_completed(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args);
    void watch_addresses();
    void address_changed(ICoreWebView2* sender);
    void watch_opened_elsewhere();
    bool opened_elsewhere(const std::string& url);
    bool replaced_before_it_began(const std::string& url);
    void end_replaced_loads();
    void failed_as_downloads_do(LoadFailure failure, std::string url, UINT64 navigation);
    void retried(BOOL succeeded, std::string url);
    void download_started();
    void settle_held(bool failed);
    void watch_process_failures();
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
    void frames_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void rebuild();
    void page_load(PageLoadEvent::Kind kind, std::string url);
    void failed(const std::string& step, HRESULT hr);
    void failed(const std::string& what, bool retry);
    void retry_creation();
    // Runs `work` now when the view is ready, else once it is (or has failed).
    void when_ready(std::function<void()> work);
    void run_pending();
    Com<ICoreWebView2CookieManager> cookie_manager() const;
    void load_first_address();
    void load(const std::string& url);
    void run_script(const std::string& script);
    bool own_script_running() const;
    void release_scripts();
    void run_waiting_scripts();
    void drop_scripts(const char* why);

    HWND parent_;
    ContentSettings settings_;
    ContentEvents events_;
    RECT bounds_{};
    bool visible_ = false;
    int failed_creations_ = 0;  // in a row
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    bool settled_ = false;  // ready or failed
    // The window's own address is still to go to the hold: only the first
    // view loads it; a view built again loads what it is asked.
    bool first_address_due_ = true;
    std::string failure_;
    std::string page_url_;  // the address of the last navigation of a page, for a reload
    // The shell's own page: shown by a navigation that is not a page's.
    bool own_pending_ = false;
    std::optional<UINT64> own_navigation_;
    // Navigations reported as started and not yet finished. WebView2 raises
    // NavigationStarting again for each redirect, and may complete a
    // navigation that another replaced before it started.
    std::unordered_set<UINT64> loading_;
    // A navigation that failed the way a download ends one waits this long
    // for its DownloadStarting before it counts as a cut connection; the
    // runtime raises it at once when it comes. A real cut is shown that
    // much later, which costs nothing.
    static constexpr std::chrono::seconds download_wait{3};
    struct Held {
        LoadFailure failure;
        std::string url;  // where the view stays
        unsigned round;
        UINT64 navigation;  // a later success of it cancels the failure
    };
    std::optional<Held> held_;
    unsigned held_round_ = 0;
    bool download_during_load_ = false;  // since the last navigation started
    // Addresses handed to new windows, when: their navigations here that
    // follow are not the page's.
    static constexpr std::chrono::seconds elsewhere_span{5};
    std::deque<std::pair<std::string, recovery::Clock::time_point>> elsewhere_;
    // What this adapter asked Navigate for, when, until its navigation
    // starts: WebView2 starts one that a later call already replaced.
    std::deque<std::pair<std::string, recovery::Clock::time_point>> asked_;
    recovery::Hang hang_;
    std::vector<std::function<void()>> pending_;
    // A navigation asked for has not raised NavigationStarting yet: a script
    // run now would run in the document it replaces, so scripts wait for it.
    bool navigation_due_ = false;
    bool releasing_ = false;   // the waiting scripts go once the event has returned
    int scripts_running_ = 0;  // ExecuteScript calls not yet completed
    recovery::Clock::time_point last_script_;
    static constexpr std::chrono::seconds script_bound{10};
    std::vector<std::string> waiting_scripts_;
    FirstLoadHold first_load_;
    bool cookies_handed_over_ = false;
    // Told when a new browser process takes over the profile's cookies.
    std::function<void()> store_renewed_;
    std::shared_ptr<Downloads> downloads_;
    // Completion handlers outlive this object when the window goes first.
    std::shared_ptr<WebView2Content*> self_ = std::make_shared<WebView2Content*>(this);
};

// The call may refuse by itself (no single-threaded apartment, a data
// folder that cannot be made, a full disk, the runtime uninstalled): that
// is a failed creation like one its handler reports.
void WebView2Content::start() {
    auto factory = environment_factory();
    if (!factory) return failed(factory.error(), false);
    auto create = reinterpret_cast<CreateEnvironment>(*factory);
    std::weak_ptr<WebView2Content*> self = self_;
    auto completed =
        make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                     ICoreWebView2Environment*>([self](HRESULT hr, ICoreWebView2Environment* env) {
            auto alive = self.lock();
            return alive ? (*alive)->environment_created(hr, env) : S_OK;
        });
    const std::wstring data_dir = settings_.options.data_dir ? settings_.options.data_dir->wstring() : L"";
    const HRESULT hr =
        create(nullptr, data_dir.empty() ? nullptr : data_dir.c_str(), nullptr, completed.get());
    if (FAILED(hr)) failed("environment", hr);
}

HRESULT WebView2Content::environment_created(HRESULT hr, ICoreWebView2Environment* environment) {
    if (FAILED(hr) || !environment) {
        failed("environment", hr);
        return S_OK;
    }
    environment->AddRef();
    environment_ = Com<ICoreWebView2Environment>(environment);
    std::weak_ptr<WebView2Content*> self = self_;
    auto completed =
        make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                     ICoreWebView2Controller*>([self](HRESULT result, ICoreWebView2Controller* c) {
            auto alive = self.lock();
            return alive ? (*alive)->controller_created(result, c) : S_OK;
        });
    hr = environment_->CreateCoreWebView2Controller(parent_, completed.get());
    if (FAILED(hr)) failed("controller", hr);
    return S_OK;
}

HRESULT WebView2Content::controller_created(HRESULT hr, ICoreWebView2Controller* controller) {
    if (FAILED(hr) || !controller) {
        failed("controller", hr);
        return S_OK;
    }
    controller->AddRef();
    controller_ = Com<ICoreWebView2Controller>(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
        failed("view", E_FAIL);
        return S_OK;
    }
    failed_creations_ = 0;
    configure();
    controller_->put_Bounds(bounds_);
    controller_->put_IsVisible(visible_);
    settled_ = true;
    // What waited for the view first: the restored cookies are handed to
    // the store before the first navigation starts, held or not.
    run_pending();
    load_first_address();
    return S_OK;
}

// No developer tools, as in the Linux web view; the browser's own keys
// (zoom, find, print) stay.
void WebView2Content::configure() {
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        auto with_agent = settings.as<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2);
        if (with_agent && settings_.options.user_agent)
            with_agent->put_UserAgent(widen(*settings_.options.user_agent).c_str());
    }
    watch_navigation();
    watch_process_failures();
    std::weak_ptr<WebView2Content*> self = self_;
    win32::watch_new_windows(view_.get(), environment_, settings_.options.on_new_window, settings_.later,
                             [self] {
                                 auto alive = self.lock();
                                 return alive && (*alive)->own_script_running();
                             });
    win32::watch_external_schemes(view_.get(), settings_.options.on_new_window, settings_.later);
    answer_permissions(view_.get());
    downloads_->watch(view_.get());
}

void WebView2Content::watch_navigation() {
    std::weak_ptr<WebView2Content*> self = self_;
    auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler,
                                 IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                 ICoreWebView2NavigationStartingEventArgs*>(
        [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            UINT64 id = 0;
            args->get_NavigationId(&id);
            if (auto alive = self.lock()) (*alive)->navigation_started(id, take_string(uri));
            return S_OK;
        });
    // A failed or cancelled navigation completes too, without success.
    auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler,
                                  IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NavigationCompletedEventArgs*>(
        [self](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
            if (auto alive = self.lock()) (*alive)->navigation_completed(sender, args);
            return S_OK;
        });
    EventRegistrationToken token{};
    view_->add_NavigationStarting(starting.get(), &token);
    view_->add_NavigationCompleted(completed.get(), &token);
    watch_addresses();
    watch_opened_elsewhere();
    auto downloading =
        make_handler<ICoreWebView2DownloadStartingEventHandler, IID_ICoreWebView2DownloadStartingEventHandler,
                     ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*>(
            [self](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs*) {
                if (auto alive = self.lock()) (*alive)->download_started();
                return S_OK;
            });
    if (auto with_downloads = view_.as<ICoreWebView2_4>(IID_ICoreWebView2_4))
        with_downloads->add_DownloadStarting(downloading.get(), &token);
}

// The address the user is on, for a reload after a crash: pushState and
// fragment changes raise SourceChanged and HistoryChanged, not
// NavigationStarting.
void WebView2Content::watch_addresses() {
    std::weak_ptr<WebView2Content*> self = self_;
    auto source =
        make_handler<ICoreWebView2SourceChangedEventHandler, IID_ICoreWebView2SourceChangedEventHandler,
                     ICoreWebView2*, ICoreWebView2SourceChangedEventArgs*>(
            [self](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) {
                if (auto alive = self.lock()) (*alive)->address_changed(sender);
                return S_OK;
            });
    auto history =
        make_handler<ICoreWebView2HistoryChangedEventHandler, IID_ICoreWebView2HistoryChangedEventHandler,
                     ICoreWebView2*, IUnknown*>([self](ICoreWebView2* sender, IUnknown*) {
            if (auto alive = self.lock()) (*alive)->address_changed(sender);
            return S_OK;
        });
    EventRegistrationToken token{};
    view_->add_SourceChanged(source.get(), &token);
    view_->add_HistoryChanged(history.get(), &token);
}

void WebView2Content::address_changed(ICoreWebView2* sender) {
    LPWSTR source = nullptr;
    if (FAILED(sender->get_Source(&source))) return;
    std::string url = take_string(source);
    if (events_.address_changed) events_.address_changed(url);
    if (web_address(url) && !held_) page_url_ = std::move(url);
}

// Every new window is handled here (watch_new_windows); this notes where
// each would have gone.
void WebView2Content::watch_opened_elsewhere() {
    std::weak_ptr<WebView2Content*> self = self_;
    auto requested = make_handler<ICoreWebView2NewWindowRequestedEventHandler,
                                  IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2NewWindowRequestedEventArgs*>(
        [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            std::string url = take_string(uri);
            if (auto alive = self.lock())
                (*alive)->elsewhere_.emplace_back(std::move(url), recovery::Clock::now());
            return S_OK;
        });
    EventRegistrationToken token{};
    view_->add_NewWindowRequested(requested.get(), &token);
}

bool WebView2Content::opened_elsewhere(const std::string& url) {
    const auto now = recovery::Clock::now();
    while (!elsewhere_.empty() && now - elsewhere_.front().second > elsewhere_span) elsewhere_.pop_front();
    for (auto it = elsewhere_.begin(); it != elsewhere_.end(); ++it) {
        if (it->first != url) continue;
        elsewhere_.erase(it);
        return true;
    }
    return false;
}

// The shell's own page is at no address of the web, whatever navigates to
// it (NavigateToString, or the browser's F5 and Back): it is not reported.
// Nor is a navigation that followed a new window to its address.
void WebView2Content::navigation_started(UINT64 id, std::string url) {
    release_scripts();
    if (!web_address(url)) {
        own_pending_ = false;
        own_navigation_ = id;
        return;
    }
    if (opened_elsewhere(url) || replaced_before_it_began(url)) return;
    if (held_) settle_held(false);  // the user went on: the file or not, it is past
    if (!loading_.contains(id)) end_replaced_loads();
    download_during_load_ = false;
    page_url_ = url;
    if (loading_.insert(id).second) page_load(PageLoadEvent::Kind::started, std::move(url));
}

void WebView2Content::navigation_completed(ICoreWebView2* sender,
                                           ICoreWebView2NavigationCompletedEventArgs* args) {
    UINT64 id = 0;
    args->get_NavigationId(&id);
    LPWSTR source = nullptr;
    sender->get_Source(&source);
    std::string url = take_string(source);
    if (own_navigation_ == id || (own_pending_ && !web_address(url))) {
        own_navigation_.reset();
        own_pending_ = false;
        return;
    }
    BOOL succeeded = TRUE;
    args->get_IsSuccess(&succeeded);
    if (held_ && held_->navigation == id) return retried(succeeded, std::move(url));
    if (loading_.erase(id) == 0) return;
    hang_.responsive();
    if (!succeeded && events_.load_failed) {
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        args->get_WebErrorStatus(&status);
        int http_status = 0;
        Com<ICoreWebView2NavigationCompletedEventArgs2> with_status;
        args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2,
                             reinterpret_cast<void**>(with_status.put()));
        if (with_status) with_status->get_HttpStatusCode(&http_status);
        // The address that failed: the view may already show its error page.
        if (auto failure = navigation_failure(page_url_.empty() ? url : page_url_, status, http_status)) {
            if (status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED)
                return failed_as_downloads_do(std::move(*failure), std::move(url), id);
            url = failure->url;
            events_.load_failed(*failure);
        }
    }
    page_load(PageLoadEvent::Kind::finished, std::move(url));
}

// A navigation asked for here that a later call replaced is none of the
// application's: it asked for the later one.
bool WebView2Content::replaced_before_it_began(const std::string& url) {
    const auto now = recovery::Clock::now();
    while (!asked_.empty() && now - asked_.front().second > elsewhere_span) asked_.pop_front();
    auto it = std::find_if(asked_.begin(), asked_.end(), [&](const auto& a) { return a.first == url; });
    if (it == asked_.end()) return false;
    asked_.erase(asked_.begin(), it + 1);
    return !asked_.empty();
}

// A new navigation replaces those under way: they end now, where the view
// still is, and their later completions (cancelled) are not reported again.
void WebView2Content::end_replaced_loads() {
    if (loading_.empty()) return;
    LPWSTR source = nullptr;
    view_->get_Source(&source);
    const std::string url = take_string(source);
    const auto replaced = loading_.size();
    loading_.clear();
    for (std::size_t i = 0; i < replaced; ++i) page_load(PageLoadEvent::Kind::finished, url);
}

// A link to a file: the download has started, or may yet.
void WebView2Content::failed_as_downloads_do(LoadFailure failure, std::string url, UINT64 navigation) {
    if (download_during_load_) return page_load(PageLoadEvent::Kind::finished, std::move(url));
    held_ = Held{std::move(failure), std::move(url), ++held_round_, navigation};
    std::weak_ptr<WebView2Content*> self = self_;
    settings_.later(download_wait, [self, round = held_round_] {
        auto alive = self.lock();
        if (alive && (*alive)->held_ && (*alive)->held_->round == round) (*alive)->settle_held(true);
    });
}

// The same navigation completes again: the runtime retried the cut-off
// load itself (WebView2Feedback #3292). A success is the page; another
// failure changes nothing of the one held.
void WebView2Content::retried(BOOL succeeded, std::string url) {
    if (!succeeded) return;
    held_.reset();
    hang_.responsive();
    page_load(PageLoadEvent::Kind::finished, std::move(url));
}

void WebView2Content::download_started() {
    if (held_) return settle_held(false);
    if (!loading_.empty()) download_during_load_ = true;
}

// The held navigation ends: a cut connection after all, or not.
void WebView2Content::settle_held(bool failed) {
    Held held = std::move(*held_);
    held_.reset();
    if (failed && events_.load_failed) {
        held.url = held.failure.url;
        events_.load_failed(held.failure);
    }
    page_load(PageLoadEvent::Kind::finished, std::move(held.url));
}

void WebView2Content::watch_process_failures() {
    std::weak_ptr<WebView2Content*> self = self_;
    auto failed =
        make_handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                     ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
            [self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                    COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
                args->get_ProcessFailedKind(&kind);
                auto alive = self.lock();
                if (!alive) return S_OK;
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED) {
                    (*alive)->frames_failed(args);
                } else {
                    (*alive)->process_failed(kind);
                }
                return S_OK;
            });
    EventRegistrationToken token{};
    view_->add_ProcessFailed(failed.get(), &token);
}

// A render process that exited or hangs leaves the view usable for a new
// navigation; a browser process that exited takes the view with it. A hang
// counts once it has lasted (recovery::Hang).
void WebView2Content::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    const auto words = content_end_words(kind);
    if (!words) return;
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE &&
        !hang_.hung(recovery::Clock::now()))
        return;
    own_pending_ = false;
    own_navigation_.reset();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) rebuild();
    if (events_.content_ended)
        events_.content_ended(ContentEnd{page_url_.empty() ? settings_.options.url : page_url_, *words});
}

// The renderer of some frames ended; the document around them did not.
// The frames come back by a script of the main frame that loads them again
// ("communicate with the main frame to recover content in the impacted
// frames", ICoreWebView2ProcessFailedEventArgs2): nothing typed into the
// page is lost. Without the runtime's list, every frame is loaded again.
void WebView2Content::frames_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    const auto frames = failed_frames(args);
    std::fprintf(
        stderr, "[shell] the process of %s ended; loading %s again\n",
        frames ? (std::to_string(frames->size()) + " frame(s) of the page").c_str() : "frames of the page",
        frames ? "them" : "every frame");
    run_script(frame_recovery_script(frames));
}

// A new environment and view on the same data folder; until it exists,
// calls wait as they do at start. The new browser process keeps the
// session cookies of the one that ended no more than a new start does
// (WebView2Feedback #1167, #3444), nor its cookies not yet on disk: the
// owner of the cookies is told at once, before any listing of the new
// store, and the page's reload waits for it as the first load does.
void WebView2Content::rebuild() {
    downloads_->end_all("the browser process ended");
    if (store_renewed_) {
        first_load_.hold_again();
        cookies_handed_over_ = false;
        store_renewed_();
    }
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
    loading_.clear();
    held_.reset();
    scripts_running_ = 0;  // their completions went with the view
    drop_scripts("the view was lost with its browser process");
    settled_ = false;
    failure_.clear();
    failed_creations_ = 0;
    start();
}

void WebView2Content::page_load(PageLoadEvent::Kind kind, std::string url) {
    if (events_.page_load) events_.page_load(PageLoadEvent{kind, std::move(url)});
}

void WebView2Content::failed(const std::string& step, HRESULT hr) {
    failed("WebView2 " + step + ": " + hresult_text(hr), worth_retrying(hr));
}

// A creation that fails (the runtime updating itself, a profile briefly
// held by a browser process on its way out) is tried again a few times
// before the failure stands, unless it is one that lasts: then the calls
// waiting for the view get it, and the user is told, since a window program
// has no console.
void WebView2Content::failed(const std::string& what, bool retry) {
    using namespace std::chrono_literals;
    constexpr int tries = 3;
    if (controller_) controller_->Close();
    view_.reset();
    controller_.reset();
    environment_.reset();
    if (retry && ++failed_creations_ < tries) {
        const auto wait = failed_creations_ * 1s;
        std::fprintf(stderr, "[shell] %s; trying again in %lld s\n", what.c_str(),
                     static_cast<long long>(wait.count()));
        std::weak_ptr<WebView2Content*> self = self_;
        settings_.later(wait, [self] {
            if (auto alive = self.lock()) (*alive)->retry_creation();
        });
        return;
    }
    failure_ = what;
    std::fprintf(stderr, "[shell] %s\n", failure_.c_str());
    settled_ = true;
    run_pending();
    settings_.later(0ms, [product = settings_.product_name, what] { tell_view_failed(product, what); });
}

void WebView2Content::retry_creation() { start(); }

void WebView2Content::when_ready(std::function<void()> work) {
    if (settled_) return work();
    pending_.push_back(std::move(work));
}

void WebView2Content::run_pending() {
    auto work = std::move(pending_);
    pending_.clear();
    for (auto& w : work) w();
}

void WebView2Content::resize(const RECT& bounds) {
    bounds_ = bounds;
    if (controller_) controller_->put_Bounds(bounds);
}

void WebView2Content::set_visible(bool visible) {
    visible_ = visible;
    if (controller_) controller_->put_IsVisible(visible);
}

void WebView2Content::parent_moved() {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
}

void WebView2Content::focus() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// The window's own address was asked for when the window was made, so it
// goes before any navigation asked for while the view was being built,
// which then replaces it.
void WebView2Content::load_first_address() {
    if (std::exchange(first_address_due_, false)) load(settings_.options.url);
}

void WebView2Content::load(const std::string& url) {
    navigation_due_ = true;
    first_load_.navigate([this, url] {
        own_pending_ = false;
        if (!view_) return;
        asked_.emplace_back(url, recovery::Clock::now());
        if (FAILED(view_->Navigate(widen(url).c_str()))) drop_scripts("the navigation was refused");
    });
}

void WebView2Content::navigate(const std::string& url) {
    when_ready([this, url] {
        load_first_address();
        load(url);
    });
}

// NavigateToString: the page's origin is about:blank, and it is offered
// nothing of the shell (no host objects, no web messages).
void WebView2Content::show_local_page(const std::string& html) {
    when_ready([this, html] {
        if (!view_) return;
        own_pending_ = true;
        view_->NavigateToString(widen(html).c_str());
    });
}

// The script is for the page the window shows after what was asked before
// it: after a navigation asked for, the page that navigation brings, which
// ExecuteScript reaches only once NavigationStarting has been raised.
void WebView2Content::eval(const std::string& script) {
    when_ready([this, script] {
        if (navigation_due_ || releasing_) return waiting_scripts_.push_back(script);
        run_script(script);
    });
}

// Counted until it completes: WebView2 takes a page's window.open meanwhile
// for the user's (WebView2Feedback #3255).
void WebView2Content::run_script(const std::string& script) {
    if (!view_) return;
    std::weak_ptr<WebView2Content*> self = self_;
    auto completed = make_handler<ICoreWebView2ExecuteScriptCompletedHandler,
                                  IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        [self](HRESULT, LPCWSTR) {
            if (auto alive = self.lock()) --(*alive)->scripts_running_;
            return S_OK;
        });
    if (FAILED(view_->ExecuteScript(widen(script).c_str(), completed.get()))) return;
    ++scripts_running_;
    last_script_ = recovery::Clock::now();
}

// A completion lost with its view, or never sent, does not count for long.
bool WebView2Content::own_script_running() const {
    return scripts_running_ > 0 && recovery::Clock::now() - last_script_ < script_bound;
}

// After the event has returned: a script run inside NavigationStarting may
// still count as before it.
void WebView2Content::release_scripts() {
    if (!std::exchange(navigation_due_, false) || waiting_scripts_.empty() || releasing_) return;
    releasing_ = true;
    std::weak_ptr<WebView2Content*> self = self_;
    settings_.later(std::chrono::milliseconds(0), [self] {
        if (auto alive = self.lock()) (*alive)->run_waiting_scripts();
    });
}

// In call order; a navigation asked for meanwhile keeps them for its page.
void WebView2Content::run_waiting_scripts() {
    releasing_ = false;
    if (navigation_due_) return;
    for (auto& script : std::exchange(waiting_scripts_, {})) run_script(script);
}

void WebView2Content::drop_scripts(const char* why) {
    navigation_due_ = false;
    if (waiting_scripts_.empty()) return;
    std::fprintf(stderr, "[shell] %zu script(s) for the next page dropped: %s\n", waiting_scripts_.size(),
                 why);
    waiting_scripts_.clear();
}

Com<ICoreWebView2CookieManager> WebView2Content::cookie_manager() const {
    Com<ICoreWebView2CookieManager> manager;
    auto view2 = view_.as<ICoreWebView2_2>(IID_ICoreWebView2_2);
    if (view2) view2->get_CookieManager(manager.put());
    return manager;
}

void WebView2Content::cookies(std::function<void(Result<std::vector<Cookie>>)> done) {
    when_ready([this, done = std::move(done)]() mutable {
        auto manager = cookie_manager();
        if (!manager) return done(error(failure_.empty() ? "the web view has no cookie store" : failure_));
        list_cookies(manager.get(), settings_.later, std::move(done));
    });
}

void WebView2Content::set_cookie(const Cookie& cookie) {
    when_ready([this, cookie] {
        if (auto manager = cookie_manager()) {
            add_cookie(manager.get(), cookie);
            cookies_handed_over_ = true;
        }
    });
}

// AddOrUpdateCookie does not report when the store has the cookie; the
// store answers a listing after the cookies handed to it before, so the
// held load goes once that answer is there.
void WebView2Content::release_first_load() {
    when_ready([this] {
        auto manager = cookie_manager();
        if (!cookies_handed_over_ || !manager) return first_load_.release();
        std::weak_ptr<WebView2Content*> self = self_;
        list_cookies(manager.get(), settings_.later, [self](Result<std::vector<Cookie>>) {
            if (auto alive = self.lock()) (*alive)->first_load_.release();
        });
    });
}

bool WebView2Content::watch_cookie_store(std::function<void()> renewed) {
    store_renewed_ = std::move(renewed);
    return true;
}

void WebView2Content::close() {
    // Closed, the view tells nothing more of its downloads: none is left
    // half made under its name.
    downloads_->end_all("the window closed before it ended");
    self_.reset();
    // Requests still waiting get their answer: the view is gone.
    failure_ = "the window is gone";
    settled_ = true;
    view_.reset();
    run_pending();
    if (controller_) controller_->Close();
    controller_.reset();
    environment_.reset();
}

}  // namespace

Result<std::unique_ptr<WebContent>> make_web_content(HWND parent, ContentSettings settings,
                                                     ContentEvents events) {
    static const Result<void> runtime = check_web_runtime();
    if (!runtime) {
        tell_runtime_missing(settings.product_name);
        return error("the Microsoft Edge WebView2 Runtime is not installed: " + runtime.error());
    }
    auto content = std::make_unique<WebView2Content>(parent, std::move(settings), std::move(events));
    content->start();
    return std::unique_ptr<WebContent>(std::move(content));
}

}  // namespace shell::win32
