#include "view.hpp"

#include <map>
#include <utility>

#include "args.hpp"
#include "cookies.hpp"
#include "downloads.hpp"
#include "profile.hpp"
#include "profile_cookies.hpp"

namespace standin {

namespace {

// ERROR_INVALID_STATE is 5023, or 0x139f, so this gives 0x8007139f.
HRESULT invalid_state() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

// Any value other than allow and deny reads as "default", in the log and in the reply to the test.
const char* state_name(COREWEBVIEW2_PERMISSION_STATE state) {
    switch (state) {
        case COREWEBVIEW2_PERMISSION_STATE_ALLOW:
            return "allow";
        case COREWEBVIEW2_PERMISSION_STATE_DENY:
            return "deny";
        default:
            return "default";
    }
}

// Runs `work` on the calling (UI) thread after `ms`, from its message loop.
void after(UINT ms, std::function<void()> work) {
    static std::map<UINT_PTR, std::function<void()>> due;
    const UINT_PTR timer = SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        auto it = due.find(id);
        if (it == due.end()) return;
        auto run = std::move(it->second);
        due.erase(it);
        run();
    });
    if (timer) due[timer] = std::move(work);
}

}  // namespace

View::View(Controller& controller, Environment& environment)
    : controller_(&controller), environment_(&environment), settings_(Ref<Settings>::adopt(new Settings())) {}

HRESULT View::usable(const char* method) const {
    // The thread is checked first, so the controller's state is read only on the thread that owns
    // it.
    if (HRESULT hr = check_thread(thread(), method); FAILED(hr)) return hr;
    // A detached view has no controller and is refused just like a closed one.
    if (!controller_ || controller_->closed()) {
        Runtime::get().log(std::string("refused after close: ") + method);
        return invalid_state();
    }
    return S_OK;
}

void View::close() {
    // As Close does: the view lets go of every handler.
    navigation_starting_.clear();
    navigation_completed_.clear();
    source_changed_.clear();
    history_changed_.clear();
    permission_requested_.clear();
    process_failed_.clear();
    new_window_requested_.clear();
    launching_external_.clear();
    download_starting_.clear();
    // The browser shuts down with the view's downloads still going.
    for (auto& [id, download] : Runtime::get().downloads())
        if (download->view() == this)
            download->shut_down(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_SHUTDOWN);
}

// --- navigation -----------------------------------------------------------

// The request goes out when the navigation begins: it carries the cookies
// the profile holds at that moment, which the log line shows.
void View::begin(const std::string& url, bool user_initiated, const char* what) {
    const UINT64 id = navigation_ = ++ids_;
    Runtime::get().log(std::string(what) + " " + url + " cookies=" + cookies().header(url));
    Ref<View> self(this);
    thread().post([self, url, id, user_initiated] { self->starting(url, id, user_initiated, false); });
}

// A navigation that a newer one replaces once it has begun still raises
// NavigationStarting; it then completes as cancelled.
void View::starting(const std::string& url, UINT64 id, bool user_initiated, bool redirected) {
    if (!controller_ || controller_->closed()) return;
    auto args =
        Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(url, id, user_initiated, redirected));
    navigation_starting_.raise("NavigationStarting", static_cast<ICoreWebView2*>(this), args.get());
    if (args->cancel()) {
        Runtime::get().log("navigation-cancelled " + url);
        return completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    }
    started_ = id;
    Ref<View> self(this);
    auto& redirects = Runtime::get().choices().redirects;
    if (auto to = redirects.find(url); to != redirects.end()) {
        const std::string target = to->second;
        Runtime::get().log("redirect " + target + " cookies=" + cookies().header(target));
        thread().post(
            [self, target, id, user_initiated] { self->starting(target, id, user_initiated, true); });
        return;
    }
    thread().post([self, url, id] { self->finish(url, id); });
}

void View::finish(const std::string& url, UINT64 id) {
    if (!controller_ || controller_->closed()) return;
    // Replaced by a newer one: reported cut off rather than cancelled, the
    // harsher of what the threads saw (#1517, #892: OPERATION_CANCELED;
    // #2757: CONNECTION_ABORTED).
    if (id != navigation_) return completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    auto& choices = Runtime::get().choices();
    if (auto status = choices.failing_loads.find(url); status != choices.failing_loads.end())
        return completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS(status->second));
    if (choices.silent_loads.contains(url)) return Runtime::get().log("completion-lost " + url);
    if (auto retry = choices.retried_loads.find(url); retry != choices.retried_loads.end())
        return retried(url, id, retry->second);
    if (auto link = choices.download_links.find(url); link != choices.download_links.end())
        return turn_into_download(url, id, link->second);
    // A page the server answers with an error status is shown, and the
    // navigation still did not succeed.
    auto answered = choices.http_statuses.find(url);
    const int http_status = answered == choices.http_statuses.end() ? 200 : answered->second;
    show(url, true);
    completed(id, http_status < 400, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, http_status);
}

// One navigation completed twice: cut off, then loaded by the runtime's own
// retry, with the same navigation id (WebView2Feedback #3292).
void View::retried(const std::string& url, UINT64 id, unsigned after_ms) {
    completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    Ref<View> self(this);
    after(after_ms, [self, url, id] {
        if (!self->controller_ || self->controller_->closed() || id != self->navigation_) return;
        Runtime::get().log("load-retried " + url);
        self->show(url, true);
        self->completed(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, 200);
    });
}

void View::show(const std::string& url, bool new_document) {
    const bool changed = source_ != url;
    source_ = url;
    if (changed) {
        auto args = Ref<SourceChangedArgs>::adopt(new SourceChangedArgs(new_document));
        source_changed_.raise("SourceChanged", static_cast<ICoreWebView2*>(this), args.get());
    }
    history_changed_.raise("HistoryChanged", static_cast<ICoreWebView2*>(this),
                           static_cast<IUnknown*>(nullptr));
}

void View::completed(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
    if (id == started_) run_waiting_scripts();
    Runtime::get().log("completed " + std::to_string(id) +
                       (success ? " ok" : " failed " + std::to_string(status)) +
                       (http_status ? " http=" + std::to_string(http_status) : ""));
    auto args =
        Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(id, success, status, http_status));
    navigation_completed_.raise("NavigationCompleted", static_cast<ICoreWebView2*>(this), args.get());
}

// A response that is a file: the page stays, the navigation completes as
// failed (CONNECTION_ABORTED, no HTTP status) and the file downloads, its
// DownloadStarting before or after that completion.
void View::turn_into_download(const std::string& url, UINT64 id, const Choices::DownloadLink& link) {
    Runtime::get().log("navigation-download " + url);
    Ref<View> self(this);
    auto start = [self, url, name = link.name] {
        if (!self->controller_ || self->controller_->closed()) return;
        auto d = Ref<Download>::adopt(new Download(self->thread(), name, url, 1000));
        Runtime::get().downloads()[name] = d;
        d->start(*self, name);
    };
    if (!link.after) start();
    completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    if (link.after) thread().post(start);
}

void View::same_document(const std::string& url) {
    Runtime::get().log("same-document " + url);
    show(url, false);
}

// Unlike Navigate, this skips usable and the empty check; if the view is closed, the posted step
// ends quietly.
void View::load(const std::string& url, bool user_initiated) { begin(url, user_initiated, "load"); }

HRESULT View::Navigate(LPCWSTR uri) {
    if (HRESULT hr = usable("Navigate"); FAILED(hr)) return hr;
    if (!uri || !*uri) return E_INVALIDARG;
    begin(narrow(uri), false, "navigate");  // the host's, not the user's (#556)
    return S_OK;
}

// The string is the new document, at most 2 MB, whose origin is
// about:blank: its navigation is reported with that address and sends no
// request. The log names the page by its title.
HRESULT View::NavigateToString(LPCWSTR html) {
    if (HRESULT hr = usable("NavigateToString"); FAILED(hr)) return hr;
    if (!html) return E_INVALIDARG;
    const std::string text = narrow(html);
    if (text.size() > 2 * 1024 * 1024) return E_INVALIDARG;
    const auto open = text.find("<title>"), close = text.find("</title>");
    const std::string title =
        open != std::string::npos && close > open ? text.substr(open + 7, close - open - 7) : "";
    Runtime::get().log("local-page " + title);
    const UINT64 id = navigation_ = ++ids_;
    Ref<View> self(this);
    thread().post([self, id] { self->starting("about:blank", id, false, false); });
    return S_OK;
}

HRESULT View::Reload() {
    if (HRESULT hr = usable("Reload"); FAILED(hr)) return hr;
    // After a failed load this goes back to the last address that loaded, and before the first
    // load to about:blank.
    begin(source_, false, "reload");
    return S_OK;
}

// The browser's keys are on unless the host turned them off; F5 reloads
// as Reload does, with every event of a navigation.
std::string View::reload_key() {
    if (!settings_->AreBrowserAcceleratorKeysEnabled_) return "ignored";
    begin(source_, true, "reload");
    return "ok";
}

HRESULT View::Stop() {
    if (HRESULT hr = usable("Stop"); FAILED(hr)) return hr;
    Runtime::get().log("stop");
    navigation_ = ++ids_;  // the pending navigation completes as cancelled
    return S_OK;
}

HRESULT View::get_Source(LPWSTR* uri) {
    if (HRESULT hr = usable("get_Source"); FAILED(hr)) return hr;
    return co_string(widen(source_), uri);
}

// --- scripts --------------------------------------------------------------

// A script runs in the document shown when it is called; after a
// navigation's NavigationStarting, in the document that navigation brings,
// once it has come (its end; a navigation that fails leaves the old one).
// The log names the document: "script <text> in=<address>".
HRESULT View::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (HRESULT hr = usable("ExecuteScript"); FAILED(hr)) return hr;
    run_script(narrow(script ? script : L""));
    ++host_scripts_;
    Ref<View> self(this);
    Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
    auto complete = [self, done] {
        --self->host_scripts_;
        Runtime::get().log("script-completed");
        if (done) done->Invoke(S_OK, L"null");
    };
    if (const unsigned ms = Runtime::get().choices().script_ms) {
        after(ms, complete);
    } else {
        thread().post(complete);
    }
    return S_OK;
}

void View::run_script(const std::string& script) {
    if (started_) return waiting_scripts_.push_back(script);
    Runtime::get().log("script " + script + " in=" + source_);
}

void View::run_waiting_scripts() {
    started_ = 0;
    for (auto& script : std::exchange(waiting_scripts_, {})) run_script(script);
}

HRESULT View::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (HRESULT hr = usable("AddScriptToExecuteOnDocumentCreated"); FAILED(hr)) return hr;
    Runtime::get().log("document-script " + narrow(script ? script : L""));
    if (handler) {
        Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done(handler);
        // The id is captured as a string by value, so the pointer given to Invoke stays valid for
        // the call. The counter moves only when there is a handler to receive the id.
        const std::wstring id = std::to_wstring(++document_scripts_);
        thread().post([done, id] { done->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
}

// --- events the tests raise -------------------------------------------------

// Without Handled or a new view, the runtime would open a popup window of
// its own: the log says so.
// A window.open that comes while a script of the host runs is reported as
// the user's, whatever started it (WebView2Feedback #3255: a page's timer).
std::string View::new_window(const std::string& url, bool user_initiated) {
    if (host_scripts_ > 0 && !user_initiated) {
        Runtime::get().log("new-window-during-host-script " + url);
        user_initiated = true;
    }
    auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(url, user_initiated));
    new_window_requested_.raise("NewWindowRequested", static_cast<ICoreWebView2*>(this), args.get());
    Ref<View> self(this);
    args->after_handlers([self, args, url, user_initiated] {
        self->opened_.reset();
        self->opened_dummy_ = args->handled() && !args->has_new_window();
        if (args->has_new_window())
            return self->open_as_new_window(*static_cast<View*>(args->new_window()), url);
        Runtime::get().log((args->handled() ? "new-window-handled " : "popup ") + url);
        if (args->handled()) self->opener_navigation_fails(url, user_initiated);
    });
    return std::string("handled=") + (args->handled() ? "1" : "0") + (args->deferred() ? " deferred" : "");
}

// Not cancelled, the runtime launches the address itself: its dialog asks
// only where no earlier "always allow" answered for the origin, and the
// stand-in takes the harsher case of no dialog.
std::string View::external_scheme(const std::string& url, const std::string& origin, bool user_initiated) {
    auto args = Ref<ExternalSchemeArgs>::adopt(new ExternalSchemeArgs(url, origin, user_initiated));
    launching_external_.raise("LaunchingExternalUriScheme", static_cast<ICoreWebView2*>(this), args.get());
    args->after_handlers([args, url] {
        Runtime::get().log((args->cancel() ? "external-launch-cancelled " : "external-launch ") + url);
    });
    return std::string("cancel=") + (args->cancel() ? "1" : "0") + (args->deferred() ? " deferred" : "");
}

// A request the host handled ends, in the view that asked, with a
// navigation to its address that completes as failed with no HTTP status
// (WebView2Feedback #5257); the page stays.
void View::opener_navigation_fails(const std::string& url, bool user_initiated) {
    const UINT64 id = ++ids_;
    Ref<View> self(this);
    thread().post([self, url, id, user_initiated] {
        if (!self->controller_ || self->controller_->closed()) return;
        auto args =
            Ref<NavigationStartingArgs>::adopt(new NavigationStartingArgs(url, id, user_initiated, false));
        self->navigation_starting_.raise("NavigationStarting", static_cast<ICoreWebView2*>(self.get()),
                                         args.get());
        self->completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    });
}

// The new window must be a view of the same environment that has never
// navigated; its content becomes the new window's, which shows the address
// asked for (about:blank for none) and is the page's from then on.
void View::open_as_new_window(View& opened, const std::string& url) {
    if (opened.environment_.get() != environment_.get() || opened.navigation_ != 0) {
        Runtime::get().log("error new window: a view of another profile, or one that has navigated");
        return;
    }
    if (Controller* c = opened.controller()) c->mark_opened();
    opened_ = Ref<View>(&opened);
    Runtime::get().log("new-window-opened " + url);
    opened.load(url.empty() ? "about:blank" : url, false);
}

std::string View::opened_load(const std::string& url) {
    if (opened_ && opened_->controller() && !opened_->controller()->closed()) {
        opened_->load(url, false);
        return "ok";
    }
    Runtime::get().log("opened-window-lost " + url);
    return opened_dummy_ ? "lost: a window that never loads" : "lost: no window";
}

// A state saved in the profile answers later requests of its origin and
// kind; the harsher reading of "browser heuristics can affect whether the
// event continues to be raised" is that no event comes for them at all.
std::string View::permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& url) {
    auto& saved = environment_->saved_permissions();
    const auto key = std::make_pair(origin_of(url), int(kind));
    if (auto found = saved.find(key); found != saved.end()) {
        Runtime::get().log("permission " + std::to_string(kind) + " " + state_name(found->second) +
                           " from-profile");
        return std::string("state=") + state_name(found->second) + " from-profile";
    }
    auto args = Ref<PermissionArgs>::adopt(new PermissionArgs(url, kind));
    permission_requested_.raise("PermissionRequested", static_cast<ICoreWebView2*>(this), args.get());
    Ref<Environment> environment = environment_;
    args->after_handlers([args, kind, key, environment] {
        const bool saves = args->saves() && args->state() != COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
        if (saves) environment->saved_permissions()[key] = args->state();
        Runtime::get().log("permission " + std::to_string(kind) + " " + state_name(args->state()) +
                           (saves ? " saved" : ""));
    });
    return std::string("state=") + state_name(args->state()) + (args->deferred() ? " deferred" : "");
}

// The runtime's documented reactions (COREWEBVIEW2_PROCESS_FAILED_KIND):
// the browser process gone closes the view; a main-frame renderer gone
// leaves an error page that Reload recovers, a frame's renderer gone an
// error page in those frames, which stays until the app recovers it; an
// unresponsive renderer is reported again every few seconds while it
// stays so; the others change nothing here.
std::string View::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, UINT every_ms,
                                 std::vector<FailedFrame> frames) {
    Runtime::get().log("process-failed " + std::to_string(kind));
    for (const auto& frame : frames)
        Runtime::get().log("frame-error-page " + frame.name + " " + frame.source);
    auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind, std::move(frames)));
    Ref<View> self(this);
    // The event comes once the browser process has gone, and with it the
    // session cookies and the changes it had not written (WebView2Feedback
    // #1167, #3444): a Close in the handler writes nothing of them.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        restart_profile(environment_->data_folder());
        // Its downloads went with it: nothing answers for them, and their
        // partial files stay where they were.
        for (auto& [id, download] : Runtime::get().downloads())
            if (download->view() == this)
                download->shut_down(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_DOWNLOAD_PROCESS_CRASHED);
    }
    process_failed_.raise("ProcessFailed", static_cast<ICoreWebView2*>(this), args.get());
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && controller_)
        controller_->browser_exited();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
        Runtime::get().log("error-page " + source_);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE && !hang_) {
        hang_ = ++spells_;
        unresponsive_again(hang_, every_ms);
    }
    return "raised";
}

void View::unresponsive_again(unsigned spell, UINT every_ms) {
    Ref<View> self(this);
    after(every_ms, [self, spell, every_ms] {
        if (self->hang_ != spell || !self->controller_ || self->controller_->closed()) return;
        self->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        self->unresponsive_again(spell, every_ms);
    });
}

void View::responsive() {
    if (hang_) Runtime::get().log("responsive");
    hang_ = 0;
}

void View::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    download_starting_.raise("DownloadStarting", static_cast<ICoreWebView2*>(this), args);
}

// --- properties and registrations --------------------------------------------

HRESULT View::get_Settings(ICoreWebView2Settings** settings) {
    if (HRESULT hr = usable("get_Settings"); FAILED(hr)) return hr;
    // The view has one settings object, so a change the host makes through it is what
    // OpenDevToolsWindow later reads.
    return settings_.copy_to(settings);
}

HRESULT View::get_CookieManager(ICoreWebView2CookieManager** manager) {
    if (HRESULT hr = usable("get_CookieManager"); FAILED(hr)) return hr;
    if (!manager) return E_POINTER;
    *manager = new CookieManager(*environment_);
    return S_OK;
}

HRESULT View::get_Profile(ICoreWebView2Profile** profile) {
    if (HRESULT hr = usable("get_Profile"); FAILED(hr)) return hr;
    if (!profile) return E_POINTER;
    *profile = new Profile(*environment_);
    return S_OK;
}

HRESULT View::get_Environment(ICoreWebView2Environment** environment) {
    if (HRESULT hr = usable("get_Environment"); FAILED(hr)) return hr;
    return environment_.copy_to(environment);
}

HRESULT View::get_BrowserProcessId(UINT32* value) {
    if (HRESULT hr = usable("get_BrowserProcessId"); FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    *value = GetCurrentProcessId();
    return S_OK;
}

HRESULT View::get_CanGoBack(BOOL* value) {
    if (HRESULT hr = check_thread(thread(), "get_CanGoBack"); FAILED(hr)) return hr;
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
}

HRESULT View::get_CanGoForward(BOOL* value) {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
}

// The title is empty even after NavigateToString, which uses the page's title only for the log.
HRESULT View::get_DocumentTitle(LPWSTR* title) { return co_string(L"", title); }

HRESULT View::OpenDevToolsWindow() {
    if (HRESULT hr = usable("OpenDevToolsWindow"); FAILED(hr)) return hr;
    // The setting is read at the time of the call, and a refusal shows only in the log: the host
    // gets S_OK either way.
    Runtime::get().log(std::string("devtools ") + (settings_->AreDevToolsEnabled_ ? "opened" : "refused"));
    return S_OK;
}

// ICoreWebView2_3: TrySuspend asks for a hidden view.
HRESULT View::TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) {
    if (HRESULT hr = usable("TrySuspend"); FAILED(hr)) return hr;
    // usable has just proved that controller_ is set. A visible view is refused without a log
    // line.
    if (controller_->visible()) return invalid_state();
    // Set at once, so get_IsSuspended answers TRUE before the completion handler has run.
    suspended_ = true;
    Runtime::get().log("suspended");
    if (handler) {
        Ref<ICoreWebView2TrySuspendCompletedHandler> done(handler);
        thread().post([done] { done->Invoke(S_OK, TRUE); });
    }
    return S_OK;
}

HRESULT View::Resume() {
    if (HRESULT hr = usable("Resume"); FAILED(hr)) return hr;
    suspended_ = false;
    Runtime::get().log("resumed");
    return S_OK;
}

HRESULT View::get_IsSuspended(BOOL* suspended) {
    if (HRESULT hr = check_thread(thread(), "get_IsSuspended"); FAILED(hr)) return hr;
    if (!suspended) return E_POINTER;
    *suspended = suspended_;
    return S_OK;
}

#define STANDIN_EVENT(Name, member, Handler)                                    \
    HRESULT View::add_##Name(Handler* handler, EventRegistrationToken* token) { \
        if (HRESULT hr = usable("add_" #Name); FAILED(hr)) return hr;           \
        return member.add(handler, token);                                      \
    }                                                                           \
    HRESULT View::remove_##Name(EventRegistrationToken token) { return member.remove(token); }
STANDIN_EVENT(NavigationStarting, navigation_starting_, ICoreWebView2NavigationStartingEventHandler)
STANDIN_EVENT(NavigationCompleted, navigation_completed_, ICoreWebView2NavigationCompletedEventHandler)
STANDIN_EVENT(SourceChanged, source_changed_, ICoreWebView2SourceChangedEventHandler)
STANDIN_EVENT(HistoryChanged, history_changed_, ICoreWebView2HistoryChangedEventHandler)
STANDIN_EVENT(PermissionRequested, permission_requested_, ICoreWebView2PermissionRequestedEventHandler)
STANDIN_EVENT(ProcessFailed, process_failed_, ICoreWebView2ProcessFailedEventHandler)
STANDIN_EVENT(NewWindowRequested, new_window_requested_, ICoreWebView2NewWindowRequestedEventHandler)
STANDIN_EVENT(DownloadStarting, download_starting_, ICoreWebView2DownloadStartingEventHandler)
STANDIN_EVENT(LaunchingExternalUriScheme, launching_external_,
              ICoreWebView2LaunchingExternalUriSchemeEventHandler)
#undef STANDIN_EVENT

}  // namespace standin
