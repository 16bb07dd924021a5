/*
 * Stands in for the web view object of WebView2, so that host code can be driven without a
 * browser. Two sides meet in one class: the host calls the ICoreWebView2 methods and registers
 * handlers, while a test calls the lower-case methods, which raise events into those same
 * handlers. A navigation is split into steps that run from the UI thread's loop and carry a
 * navigation id, so state can change between two steps. The id fields, the scripts waiting for a
 * document and the record of the last opened window carry that state from step to step. The view
 * keeps its environment through a Ref but not its controller, which has to be detached before it
 * goes away.
 */
#pragma once
// The web view: its page, its navigations and the events tests raise
// through it (new windows, permissions, process failures, downloads).

#include <string>
#include <vector>

#include "args.hpp"
#include "controller.hpp"

namespace standin {

// The class is final, so each pure virtual method of ICoreWebView2_18 and of the interfaces below
// it has to be settled here, by a declared method or by a STANDIN_NOT_MODELLED line. Leaving one
// out makes View abstract, and it can no longer be created. Test-side methods take narrow
// std::string text while the COM side uses wide strings, so text is converted wherever the two
// meet.
class View final : public Object<ICoreWebView2_18> {
public:
    // The two arguments are held differently: the environment through a Ref, the controller as a
    // plain pointer that detach() clears. The accessors below dereference environment_ and
    // settings_ without a check, so both must be set by the time construction ends.
    View(Controller& controller, Environment& environment);

    // Null once the controller is gone.
    Controller* controller() const { return controller_; }
    // Must run before the controller is destroyed, because controller_ does not keep it alive and
    // would dangle. A host may still hold the view afterwards, so code that uses controller() has
    // to test for null each time. This clears the pointer only; the handlers stay registered until
    // close().
    void detach() { controller_ = nullptr; }
    // Goes through the environment and not the controller, so it still works after detach(). The
    // same holds for cookies().
    UiThread& thread() const { return environment_->thread(); }
    CookieStore& cookies() const { return environment_->cookies(); }
    // Refers to the live field, not to a snapshot. Copy the string if the old address is needed
    // after a navigation or an address change.
    const std::string& source() const { return source_; }
    Settings& settings() const { return *settings_; }

    // A navigation the page starts itself (a link, a script): "load <url>".
    void load(const std::string& url, bool user_initiated);
    // Raise one event now, on the UI thread, and say what the handlers did.
    std::string new_window(const std::string& url, bool user_initiated);
    // The page gives the window it opened last an address ("opened-load").
    std::string opened_load(const std::string& url);
    std::string permission(COREWEBVIEW2_PERMISSION_KIND kind, const std::string& url);
    // RENDER_PROCESS_UNRESPONSIVE is raised again every `every_ms` until
    // `responsive`.
    // `frames`: those a frame's failed renderer took (FrameInfosForFailedProcess).
    std::string process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, UINT every_ms = 5000,
                               std::vector<FailedFrame> frames = {});
    // Ends the spell that process_failed() began, and with it the repeats. The next unresponsive
    // failure is then a new spell with its own number.
    void responsive();
    // The page changes its address itself (history.pushState, a fragment).
    void same_document(const std::string& url);
    // The user presses the browser's reload key (F5).
    std::string reload_key();
    // A navigation or link of the page to a scheme another program handles:
    // LaunchingExternalUriScheme; when no handler cancels it, the runtime
    // launches it (logged "external-launch URI").
    std::string external_scheme(const std::string& url, const std::string& origin, bool user_initiated);
    // Raises DownloadStarting for `download` (downloads.cpp).
    void download_starting(ICoreWebView2DownloadStartingEventArgs* args);
    // Drops every handler: the view is closed.
    void close();

    // ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
    // NavigationStarting and NavigationCompleted are raised later from the loop, so a success
    // returned here says only that the navigation was accepted. The outcome reaches the host
    // through NavigationCompleted.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override;
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    // Expects the token that add_NavigationStarting handed out. All events share the
    // EventRegistrationToken type but each keeps its own handler list, so the compiler will not
    // notice a token passed to the remove method of another event.
    HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override;
    // The macro takes the method name and then the bare parameter types, which must agree with the
    // SDK's declaration for the line to stand for that method. To model an event, replace both its
    // add and remove lines with declared methods, give it an Event field below, and have close()
    // drop its handlers too.
    STANDIN_NOT_MODELLED(add_ContentLoading, ICoreWebView2ContentLoadingEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_ContentLoading, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                                 EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override;
    STANDIN_NOT_MODELLED(add_FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_FrameNavigationStarting, EventRegistrationToken)
    STANDIN_NOT_MODELLED(add_FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_FrameNavigationCompleted, EventRegistrationToken)
    STANDIN_NOT_MODELLED(add_ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_ScriptDialogOpening, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                                      EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override;
    // One hang can reach a handler several times, so a handler must not count each call as a new
    // failure. With the default of 5000 ms, a renderer that hangs for 12 seconds gives three
    // calls, at about 0, 5 and 10 seconds.
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override;
    // The matching Remove method is not modelled, so the host has no modelled way to take a script
    // back once it is added.
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    STANDIN_NOT_MODELLED(RemoveScriptToExecuteOnDocumentCreated, LPCWSTR)
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    STANDIN_NOT_MODELLED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                         ICoreWebView2CapturePreviewCompletedHandler*)
    HRESULT STDMETHODCALLTYPE Reload() override;
    STANDIN_NOT_MODELLED(PostWebMessageAsJson, LPCWSTR)
    STANDIN_NOT_MODELLED(PostWebMessageAsString, LPCWSTR)
    STANDIN_NOT_MODELLED(add_WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_WebMessageReceived, EventRegistrationToken)
    STANDIN_NOT_MODELLED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                         ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) override;
    // The history state can be read although GoBack and GoForward are not modelled. This is enough
    // for a host that only enables or disables its buttons.
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
    STANDIN_NOT_MODELLED(GoBack)
    STANDIN_NOT_MODELLED(GoForward)
    STANDIN_NOT_MODELLED(GetDevToolsProtocolEventReceiver, LPCWSTR,
                         ICoreWebView2DevToolsProtocolEventReceiver**)
    HRESULT STDMETHODCALLTYPE Stop() override;
    // A handler can supply a view of its own, mark the request handled without one, or leave it
    // alone. The first two outcomes are remembered in opened_ and opened_dummy_, because
    // opened_load() may give that window its address later.
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                     EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override;
    STANDIN_NOT_MODELLED(add_DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_DocumentTitleChanged, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
    STANDIN_NOT_MODELLED(AddHostObjectToScript, LPCWSTR, VARIANT*)
    STANDIN_NOT_MODELLED(RemoveHostObjectFromScript, LPCWSTR)
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override;
    STANDIN_NOT_MODELLED(add_ContainsFullScreenElementChanged,
                         ICoreWebView2ContainsFullScreenElementChangedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_ContainsFullScreenElementChanged, EventRegistrationToken)
    STANDIN_NOT_MODELLED(get_ContainsFullScreenElement, BOOL*)
    STANDIN_NOT_MODELLED(add_WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_WebResourceRequested, EventRegistrationToken)
    STANDIN_NOT_MODELLED(AddWebResourceRequestedFilter, const LPCWSTR,
                         const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
    STANDIN_NOT_MODELLED(RemoveWebResourceRequestedFilter, const LPCWSTR,
                         const COREWEBVIEW2_WEB_RESOURCE_CONTEXT)
    STANDIN_NOT_MODELLED(add_WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_WindowCloseRequested, EventRegistrationToken)

    // ICoreWebView2_2
    STANDIN_NOT_MODELLED(add_WebResourceResponseReceived,
                         ICoreWebView2WebResourceResponseReceivedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_WebResourceResponseReceived, EventRegistrationToken)
    STANDIN_NOT_MODELLED(NavigateWithWebResourceRequest, ICoreWebView2WebResourceRequest*)
    STANDIN_NOT_MODELLED(add_DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_DOMContentLoaded, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override;
    // By COM's rule the returned pointer carries its own reference, which the caller releases. The
    // host may therefore keep the environment longer than the view.
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;

    // ICoreWebView2_3
    HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE Resume() override;
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) override;
    STANDIN_NOT_MODELLED(SetVirtualHostNameToFolderMapping, LPCWSTR, LPCWSTR,
                         COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND)
    STANDIN_NOT_MODELLED(ClearVirtualHostNameToFolderMapping, LPCWSTR)

    // ICoreWebView2_4
    STANDIN_NOT_MODELLED(add_FrameCreated, ICoreWebView2FrameCreatedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_FrameCreated, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                   EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override;

    // ICoreWebView2_5 to _12
    STANDIN_NOT_MODELLED(add_ClientCertificateRequested, ICoreWebView2ClientCertificateRequestedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_ClientCertificateRequested, EventRegistrationToken)
    STANDIN_NOT_MODELLED(OpenTaskManagerWindow)
    STANDIN_NOT_MODELLED(PrintToPdf, LPCWSTR, ICoreWebView2PrintSettings*,
                         ICoreWebView2PrintToPdfCompletedHandler*)
    STANDIN_NOT_MODELLED(add_IsMutedChanged, ICoreWebView2IsMutedChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_IsMutedChanged, EventRegistrationToken)
    STANDIN_NOT_MODELLED(get_IsMuted, BOOL*)
    STANDIN_NOT_MODELLED(put_IsMuted, BOOL)
    STANDIN_NOT_MODELLED(add_IsDocumentPlayingAudioChanged,
                         ICoreWebView2IsDocumentPlayingAudioChangedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_IsDocumentPlayingAudioChanged, EventRegistrationToken)
    STANDIN_NOT_MODELLED(get_IsDocumentPlayingAudio, BOOL*)
    STANDIN_NOT_MODELLED(add_IsDefaultDownloadDialogOpenChanged,
                         ICoreWebView2IsDefaultDownloadDialogOpenChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_IsDefaultDownloadDialogOpenChanged, EventRegistrationToken)
    STANDIN_NOT_MODELLED(get_IsDefaultDownloadDialogOpen, BOOL*)
    STANDIN_NOT_MODELLED(OpenDefaultDownloadDialog)
    STANDIN_NOT_MODELLED(CloseDefaultDownloadDialog)
    STANDIN_NOT_MODELLED(get_DefaultDownloadDialogCornerAlignment,
                         COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT*)
    STANDIN_NOT_MODELLED(put_DefaultDownloadDialogCornerAlignment,
                         COREWEBVIEW2_DEFAULT_DOWNLOAD_DIALOG_CORNER_ALIGNMENT)
    STANDIN_NOT_MODELLED(get_DefaultDownloadDialogMargin, POINT*)
    STANDIN_NOT_MODELLED(put_DefaultDownloadDialogMargin, POINT)
    STANDIN_NOT_MODELLED(add_BasicAuthenticationRequested,
                         ICoreWebView2BasicAuthenticationRequestedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_BasicAuthenticationRequested, EventRegistrationToken)
    STANDIN_NOT_MODELLED(CallDevToolsProtocolMethodForSession, LPCWSTR, LPCWSTR, LPCWSTR,
                         ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
    STANDIN_NOT_MODELLED(add_ContextMenuRequested, ICoreWebView2ContextMenuRequestedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_ContextMenuRequested, EventRegistrationToken)
    STANDIN_NOT_MODELLED(add_StatusBarTextChanged, ICoreWebView2StatusBarTextChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_StatusBarTextChanged, EventRegistrationToken)
    STANDIN_NOT_MODELLED(get_StatusBarText, LPWSTR*)

    // ICoreWebView2_13: the profile, for its saved permission states.
    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** profile) override;

    // ICoreWebView2_14 to _17: nothing the adapter uses.
    STANDIN_NOT_MODELLED(add_ServerCertificateErrorDetected,
                         ICoreWebView2ServerCertificateErrorDetectedEventHandler*, EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_ServerCertificateErrorDetected, EventRegistrationToken)
    STANDIN_NOT_MODELLED(ClearServerCertificateErrorActions,
                         ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler*)
    STANDIN_NOT_MODELLED(add_FaviconChanged, ICoreWebView2FaviconChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_FaviconChanged, EventRegistrationToken)
    STANDIN_NOT_MODELLED(get_FaviconUri, LPWSTR*)
    STANDIN_NOT_MODELLED(GetFavicon, COREWEBVIEW2_FAVICON_IMAGE_FORMAT,
                         ICoreWebView2GetFaviconCompletedHandler*)
    STANDIN_NOT_MODELLED(Print, ICoreWebView2PrintSettings*, ICoreWebView2PrintCompletedHandler*)
    STANDIN_NOT_MODELLED(ShowPrintUI, COREWEBVIEW2_PRINT_DIALOG_KIND)
    STANDIN_NOT_MODELLED(PrintToPdfStream, ICoreWebView2PrintSettings*,
                         ICoreWebView2PrintToPdfStreamCompletedHandler*)
    STANDIN_NOT_MODELLED(PostSharedBufferToScript, ICoreWebView2SharedBuffer*,
                         COREWEBVIEW2_SHARED_BUFFER_ACCESS, LPCWSTR)
    // ICoreWebView2_18
    HRESULT STDMETHODCALLTYPE add_LaunchingExternalUriScheme(
        ICoreWebView2LaunchingExternalUriSchemeEventHandler* handler, EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_LaunchingExternalUriScheme(EventRegistrationToken token) override;

private:
    // Tells which interface ids this object serves. Each numbered interface derives from the one
    // before it, so a single ICoreWebView2_18 pointer is valid for the whole list. Moving the base
    // class to a later interface means adding its id here as well as its methods above; otherwise
    // a host that queries for it is not told it is there.
    bool answers(REFIID riid) const override {
        const IID* const ids[] = {&IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,
                                  &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,
                                  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,
                                  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
                                  &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
                                  &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18};
        for (const IID* id : ids)
            if (IsEqualIID(riid, *id)) return true;
        // Reached for ids outside the list, such as an interface later than ICoreWebView2_18.
        // IUnknown is not in the list either.
        return false;
    }
    // A host can hold its COM reference past the end of the controller, so interface methods can
    // still be called on a view that is closed. The result is an HRESULT, which lets a method
    // return a failure to the host as it is.
    HRESULT usable(const char* method) const;
    // One navigation: NavigationStarting for the address and each redirect,
    // then NavigationCompleted, each from the loop.
    void begin(const std::string& url, bool user_initiated, const char* what);
    // Runs once for the first address and once more for each redirect, under the same id. If A
    // redirects to B in navigation 7, the calls are for A with id 7 and redirected false, then for
    // B with id 7 and redirected true. A handler thus gets a say on each address, not only on the
    // first.
    void starting(const std::string& url, UINT64 id, bool user_initiated, bool redirected);
    void finish(const std::string& url, UINT64 id);
    // Waits for a delay before it goes on, which leaves time for a newer navigation to begin. The
    // id says which navigation the late step belongs to.
    void retried(const std::string& url, UINT64 id, unsigned after_ms);
    // The default http_status of 0 is not a valid HTTP code, so it cannot be confused with a
    // server's answer. Callers with no HTTP response to report can leave it out.
    void completed(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status = 0);
    // new_document separates a freshly loaded page from an address change inside the same page,
    // such as a fragment or history.pushState. WebView2 reports the same distinction to
    // SourceChanged handlers as IsNewDocument.
    void show(const std::string& url, bool new_document);
    // A download brings no new document, yet the navigation it came from still has to end under
    // its id. Otherwise started_ would stay set and the waiting scripts would wait for a page that
    // does not arrive.
    void turn_into_download(const std::string& url, UINT64 id, const Choices::DownloadLink& link);
    void opener_navigation_fails(const std::string& url, bool user_initiated);
    // The spell number ties a pending repeat to the hang that scheduled it. Suppose spell 1 ends
    // and spell 2 begins before a repeat of spell 1 falls due: hang_ is now 2, so the repeat
    // carrying 1 can be told apart and need not add events to the new spell.
    void unresponsive_again(unsigned spell, UINT every_ms);

    // Runs `script` in the document shown now, or in the one the started
    // navigation brings, once it is there.
    void run_script(const std::string& script);
    // Completes what run_script() put off. A script handed over while a navigation is past
    // NavigationStarting belongs to the coming page, so running it at once would put it in the old
    // document. It waits in waiting_scripts_ until the new document is there.
    void run_waiting_scripts();
    // The view a handler gave as the new window of `url`.
    void open_as_new_window(View& opened, const std::string& url);

    Controller* controller_;
    // Members are initialised in the order declared here, whatever order a constructor lists them
    // in, and destroyed in reverse. The handler lists at the end are therefore destroyed first,
    // while the environment and settings still exist.
    Ref<Environment> environment_;
    Ref<Settings> settings_;
    // Gives source() a real address before the first navigation, as a new WebView2 has.
    std::string source_ = "about:blank";
    // Because 0 is the value before an id has been given out, no navigation may use it. That keeps
    // 0 free to mean none in started_.
    UINT64 ids_ = 0;                            // the last navigation id given out
    // Can be ahead of started_. If navigation 1 is loading when navigation 2 begins, this is 2
    // while started_ can still be 1, until 2 gets past its own NavigationStarting. A queued step
    // that carries id 1 can compare it with this field to learn that it is no longer the newest.
    UINT64 navigation_ = 0;                     // the newest navigation's id
    UINT64 started_ = 0;                        // a navigation past NavigationStarting, not yet ended
    std::vector<std::string> waiting_scripts_;  // for the document it brings
    // Counts up and is not the same as hang_, which falls back to 0 between spells. Numbers must
    // not be reused, or a late repeat could match a newer spell.
    unsigned spells_ = 0;                       // spells of unresponsiveness so far
    unsigned hang_ = 0;                         // the one under way, 0 for none
    // The window the page opened last: a view of the host's, or (handled
    // without one) a stand-in window that never loads.
    Ref<View> opened_;
    // Needed because a null opened_ has two meanings. Null with false here means that no window
    // was opened; null with true means the page has a window, but one without a view behind it, so
    // an address given to it loads nothing.
    bool opened_dummy_ = false;
    bool suspended_ = false;
    // Holds a number only. No field of the view keeps the text of scripts added for new documents;
    // waiting_scripts_ is for scripts that run once.
    int document_scripts_ = 0;
    int host_scripts_ = 0;  // ExecuteScript calls not yet completed
    // Each list from here on serves one add and remove pair above and is typed by its handler
    // interface. Handlers often hold references back to the host's objects, so they are dropped in
    // close() and not left until the view's last reference goes.
    Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
    Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_;
    Event<ICoreWebView2SourceChangedEventHandler> source_changed_;
    Event<ICoreWebView2HistoryChangedEventHandler> history_changed_;
    Event<ICoreWebView2PermissionRequestedEventHandler> permission_requested_;
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed_;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
    Event<ICoreWebView2DownloadStartingEventHandler> download_starting_;
    Event<ICoreWebView2LaunchingExternalUriSchemeEventHandler> launching_external_;
};

}  // namespace standin
