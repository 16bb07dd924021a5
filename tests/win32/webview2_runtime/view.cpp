#include "view.hpp"

#include <utility>

#include "args.hpp"
#include "cookies.hpp"

namespace standin {

namespace {

HRESULT invalid_state() { return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }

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

}  // namespace

View::View(Controller& controller, Environment& environment)
    : controller_(&controller), environment_(&environment), settings_(Ref<Settings>::adopt(new Settings())) {}

HRESULT View::usable(const char* method) const {
    if (HRESULT hr = check_thread(thread(), method); FAILED(hr)) return hr;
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
    permission_requested_.clear();
    process_failed_.clear();
    new_window_requested_.clear();
    download_starting_.clear();
}

// --- navigation -----------------------------------------------------------

// The request goes out when the navigation begins: it carries the cookies
// the profile holds at that moment, which the log line shows.
void View::begin(const std::string& url, bool user_initiated, const char* what) {
    const UINT64 id = ++navigation_;
    Runtime::get().log(std::string(what) + " " + url + " cookies=" + cookies().header(url));
    Ref<View> self(this);
    thread().post([self, url, id, user_initiated] { self->starting(url, id, user_initiated, false); });
}

void View::starting(const std::string& url, UINT64 id, bool user_initiated, bool redirected) {
    if (!controller_ || controller_->closed()) return;
    if (id != navigation_) return completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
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
    if (id != navigation_) return completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    auto& failing = Runtime::get().choices().failing_loads;
    if (auto status = failing.find(url); status != failing.end())
        return completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS(status->second));
    const bool changed = source_ != url;
    source_ = url;
    if (changed) {
        auto args = Ref<SourceChangedArgs>::adopt(new SourceChangedArgs());
        source_changed_.raise("SourceChanged", static_cast<ICoreWebView2*>(this), args.get());
    }
    completed(id, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
}

void View::completed(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    if (id == started_) run_waiting_scripts();
    Runtime::get().log("completed " + std::to_string(id) +
                       (success ? " ok" : " failed " + std::to_string(status)));
    auto args = Ref<NavigationCompletedArgs>::adopt(new NavigationCompletedArgs(id, success, status));
    navigation_completed_.raise("NavigationCompleted", static_cast<ICoreWebView2*>(this), args.get());
}

void View::load(const std::string& url, bool user_initiated) { begin(url, user_initiated, "load"); }

HRESULT View::Navigate(LPCWSTR uri) {
    if (HRESULT hr = usable("Navigate"); FAILED(hr)) return hr;
    if (!uri || !*uri) return E_INVALIDARG;
    begin(narrow(uri), false, "navigate");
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
    const UINT64 id = ++navigation_;
    Ref<View> self(this);
    thread().post([self, id] { self->starting("about:blank", id, false, false); });
    return S_OK;
}

HRESULT View::Reload() {
    if (HRESULT hr = usable("Reload"); FAILED(hr)) return hr;
    begin(source_, false, "reload");
    return S_OK;
}

HRESULT View::Stop() {
    if (HRESULT hr = usable("Stop"); FAILED(hr)) return hr;
    Runtime::get().log("stop");
    ++navigation_;  // the pending navigation completes as cancelled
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
    if (handler) {
        Ref<ICoreWebView2ExecuteScriptCompletedHandler> done(handler);
        thread().post([done] { done->Invoke(S_OK, L"null"); });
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
        const std::wstring id = std::to_wstring(++document_scripts_);
        thread().post([done, id] { done->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
}

// --- events the tests raise -------------------------------------------------

// Without Handled or a new view, the runtime would open a popup window of
// its own: the log says so.
std::string View::new_window(const std::string& url, bool user_initiated) {
    auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(url, user_initiated));
    new_window_requested_.raise("NewWindowRequested", static_cast<ICoreWebView2*>(this), args.get());
    Ref<View> self(this);
    args->after_handlers([self, args, url] {
        self->opened_.reset();
        self->opened_dummy_ = args->handled() && !args->has_new_window();
        if (args->has_new_window())
            return self->open_as_new_window(*static_cast<View*>(args->new_window()), url);
        Runtime::get().log((args->handled() ? "new-window-handled " : "popup ") + url);
    });
    return std::string("handled=") + (args->handled() ? "1" : "0") + (args->deferred() ? " deferred" : "");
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

std::string View::permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& url) {
    auto args = Ref<PermissionArgs>::adopt(new PermissionArgs(url, kind));
    permission_requested_.raise("PermissionRequested", static_cast<ICoreWebView2*>(this), args.get());
    args->after_handlers([args, kind] {
        Runtime::get().log("permission " + std::to_string(kind) + " " + state_name(args->state()));
    });
    return std::string("state=") + state_name(args->state()) + (args->deferred() ? " deferred" : "");
}

// The runtime's documented reactions (COREWEBVIEW2_PROCESS_FAILED_KIND):
// the browser process gone closes the view; a main-frame renderer gone
// leaves an error page that Reload recovers; the others change nothing here.
std::string View::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    Runtime::get().log("process-failed " + std::to_string(kind));
    auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
    Ref<View> self(this);
    process_failed_.raise("ProcessFailed", static_cast<ICoreWebView2*>(this), args.get());
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && controller_)
        controller_->browser_exited();
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
        Runtime::get().log("error-page " + source_);
    return "raised";
}

void View::download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
    download_starting_.raise("DownloadStarting", static_cast<ICoreWebView2*>(this), args);
}

// --- properties and registrations --------------------------------------------

HRESULT View::get_Settings(ICoreWebView2Settings** settings) {
    if (HRESULT hr = usable("get_Settings"); FAILED(hr)) return hr;
    return settings_.copy_to(settings);
}

HRESULT View::get_CookieManager(ICoreWebView2CookieManager** manager) {
    if (HRESULT hr = usable("get_CookieManager"); FAILED(hr)) return hr;
    if (!manager) return E_POINTER;
    *manager = new CookieManager(*environment_);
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
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
}

HRESULT View::get_CanGoForward(BOOL* value) {
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
}

HRESULT View::get_DocumentTitle(LPWSTR* title) { return co_string(L"", title); }

HRESULT View::OpenDevToolsWindow() {
    if (HRESULT hr = usable("OpenDevToolsWindow"); FAILED(hr)) return hr;
    Runtime::get().log(std::string("devtools ") + (settings_->AreDevToolsEnabled_ ? "opened" : "refused"));
    return S_OK;
}

// ICoreWebView2_3: TrySuspend asks for a hidden view.
HRESULT View::TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) {
    if (HRESULT hr = usable("TrySuspend"); FAILED(hr)) return hr;
    if (controller_->visible()) return invalid_state();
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
STANDIN_EVENT(PermissionRequested, permission_requested_, ICoreWebView2PermissionRequestedEventHandler)
STANDIN_EVENT(ProcessFailed, process_failed_, ICoreWebView2ProcessFailedEventHandler)
STANDIN_EVENT(NewWindowRequested, new_window_requested_, ICoreWebView2NewWindowRequestedEventHandler)
STANDIN_EVENT(DownloadStarting, download_starting_, ICoreWebView2DownloadStartingEventHandler)
#undef STANDIN_EVENT

}  // namespace standin
