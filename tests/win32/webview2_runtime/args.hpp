/*
 * Models the argument objects that WebView2 passes to event handlers. Whoever raises an event
 * builds one from plain values, handlers read and change it through the COM methods, and the
 * outcome is read back through plain accessors such as cancel() or state(). Arguments that also
 * derive from Deferrable may be settled after the handler has returned, so their outcome belongs
 * in the function given to after_handlers. Getters with a body start with a thread check that
 * names the method; setters have none. Strings are stored narrow and widened when read.
 */
#pragma once
// Event arguments and the deferral, as plain objects with the properties
// the events carry.

#include <functional>
#include <string>
#include <vector>

#include "runtime.hpp"

namespace standin {

// Completing it runs what waited for the event (once).
class Deferral final : public Object<ICoreWebView2Deferral> {
public:
    // The function is stored here and not run, so building a deferral has no effect on the event
    // yet.
    explicit Deferral(std::function<void()> then) : then_(std::move(then)) {}
    HRESULT STDMETHODCALLTYPE Complete() override;

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2Deferral); }
    std::function<void()> then_;
};

// What an event with a deferral does after its handlers: at once, or when
// the handler's deferral completes.
class Deferrable {
public:
    // Runs `then` now unless a handler took the deferral.
    void after_handlers(std::function<void()> then);
    bool deferred() const { return deferred_; }

protected:
    // A deferral that keeps `owner` (the arguments) alive until completed.
    HRESULT take_deferral(IUnknown* owner, ICoreWebView2Deferral** out);

private:
    // Taken and completed are two separate facts: a handler may complete its deferral before it
    // returns, at a time when then_ has not been set.
    bool deferred_ = false, completed_ = false;
    // Holds the rest of the event's work while a deferral is open.
    std::function<void()> then_;
};

// Cancel is the one property a handler can change; the others are fixed when the event is built.
class NavigationStartingArgs final : public Object<ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::string uri, UINT64 id, bool user_initiated, bool redirected)
        : uri_(std::move(uri)), id_(id), user_initiated_(user_initiated), redirected_(redirected) {}
    // For the side that raises the event, to be read after the handlers have run. It is not part
    // of the COM interface.
    bool cancel() const { return cancel_; }

    // By WebView2's convention the caller frees the string with CoTaskMemFree, so each call has to
    // hand out a copy of its own.
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        // Placed before the pointer is looked at, so a call from a wrong thread is noticed even
        // when its arguments are bad too.
        STANDIN_OWN_THREAD("get_Uri");
        return co_string(widen(uri_), uri);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsUserInitiated");
        return flag(user_initiated_, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsRedirected");
        return flag(redirected_, value);
    }
    // The interface declares this method as pure virtual, so it needs some definition here or the
    // class could not be instantiated.
    STANDIN_NOT_MODELLED(get_RequestHeaders, ICoreWebView2HttpRequestHeaders**)
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        STANDIN_OWN_THREAD("get_Cancel");
        return flag(cancel_, value);
    }
    // The last value set wins: a later FALSE takes back an earlier TRUE. Any nonzero value counts
    // as true.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value;
        return S_OK;
    }
    // Handlers use this number to match a start with its completion, so the raiser must give the
    // same id to NavigationCompletedArgs.
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        STANDIN_OWN_THREAD("get_NavigationId");
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    // Public and static because the other argument classes share it. It writes exactly TRUE or
    // FALSE, so a handler that compares with TRUE gets the right answer, and a null pointer gives
    // E_POINTER with nothing written.
    static HRESULT flag(bool v, BOOL* out) {
        if (!out) return E_POINTER;
        *out = v ? TRUE : FALSE;
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs);
    }
    std::string uri_;
    UINT64 id_;
    // False at the start, so a navigation that no handler objects to goes ahead.
    bool user_initiated_, redirected_, cancel_ = false;
};

// With the HTTP status of the response (0 when none came), as
// ICoreWebView2NavigationCompletedEventArgs2 gives it.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs2> {
public:
    // The four values are stored as given and none is worked out from another, so the raiser has
    // to keep success, error status and HTTP status consistent.
    NavigationCompletedArgs(UINT64 id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status)
        : id_(id), success_(success), status_(status), http_status_(http_status) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsSuccess");
        return NavigationStartingArgs::flag(success_, value);
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override {
        STANDIN_OWN_THREAD("get_WebErrorStatus");
        if (!status) return E_POINTER;
        *status = status_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
        STANDIN_OWN_THREAD("get_NavigationId");
        if (!id) return E_POINTER;
        *id = id_;
        return S_OK;
    }
    // Belongs to the second version of the interface. The handler is passed the first version and
    // has to query for this one.
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override {
        STANDIN_OWN_THREAD("get_HttpStatusCode");
        if (!value) return E_POINTER;
        *value = http_status_;
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override {
        // IIDs are compared exactly, and a derived COM interface has an id of its own. The base
        // must therefore be listed by hand, or a query for it would fail although the object
        // implements it.
        return IsEqualIID(riid, IID_ICoreWebView2NavigationCompletedEventArgs) ||
               IsEqualIID(riid, IID_ICoreWebView2NavigationCompletedEventArgs2);
    }
    UINT64 id_;
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    int http_status_;
};

// Tells whether the address changed together with the document, as opposed to a move within the
// page such as a new fragment. The address itself is not carried here; a handler asks the view for
// it.
class SourceChangedArgs final : public Object<ICoreWebView2SourceChangedEventArgs> {
public:
    explicit SourceChangedArgs(bool new_document) : new_document_(new_document) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsNewDocument");
        return NavigationStartingArgs::flag(new_document_, value);
    }

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2SourceChangedEventArgs);
    }
    bool new_document_;
};

// The deferral lets a handler create the new view asynchronously, hand it over with put_NewWindow
// and complete afterwards. Handled and the new window are recorded independently; neither sets the
// other.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs>, public Deferrable {
public:
    NewWindowArgs(std::string uri, bool user_initiated)
        : uri_(std::move(uri)), user_initiated_(user_initiated) {}
    bool handled() const { return handled_; }
    bool has_new_window() const { return bool(new_window_); }
    // A borrowed pointer: the reference stays with new_window_, so it must not be released by the
    // caller. It is null while no handler has supplied a view.
    ICoreWebView2* new_window() const { return new_window_.get(); }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        STANDIN_OWN_THREAD("get_Uri");
        return co_string(widen(uri_), uri);
    }
    // Once only ("After setting new window it cannot be changed").
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
        // A second view is refused and the first one stays. Passing null stores nothing, so a real
        // view can still follow.
        if (new_window_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        new_window_ = Ref<ICoreWebView2>(view);
        return S_OK;
    }
    STANDIN_NOT_MODELLED(get_NewWindow, ICoreWebView2**)
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        // Unlike the new window, this can be set again and again, and the last value counts.
        handled_ = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        STANDIN_OWN_THREAD("get_Handled");
        return NavigationStartingArgs::flag(handled_, value);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsUserInitiated");
        return NavigationStartingArgs::flag(user_initiated_, value);
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        // Passing `this` as the owner keeps the arguments alive after the handler returns, so that
        // a late put_NewWindow still has an object to write to.
        return take_deferral(this, deferral);
    }
    STANDIN_NOT_MODELLED(get_WindowFeatures, ICoreWebView2WindowFeatures**)

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2NewWindowRequestedEventArgs);
    }
    std::string uri_;
    bool user_initiated_, handled_ = false;
    // Holds the handler's view from put_NewWindow until these arguments are destroyed.
    Ref<ICoreWebView2> new_window_;
};

// ICoreWebView2LaunchingExternalUriSchemeEventArgs: Cancel starts FALSE;
// the origin is empty for a launch through the host's own Navigate.
class ExternalSchemeArgs final : public Object<ICoreWebView2LaunchingExternalUriSchemeEventArgs>,
                                 public Deferrable {
public:
    // The origin is stored as given, and an empty one is passed on as an empty string and not as
    // an error.
    ExternalSchemeArgs(std::string uri, std::string origin, bool user_initiated)
        : uri_(std::move(uri)), origin_(std::move(origin)), user_initiated_(user_initiated) {}
    // With a deferral open the answer can still change, so this is final once the follow-up runs.
    bool cancel() const { return cancel_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        STANDIN_OWN_THREAD("get_Uri");
        return co_string(widen(uri_), uri);
    }
    HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* origin) override {
        STANDIN_OWN_THREAD("get_InitiatingOrigin");
        return co_string(widen(origin_), origin);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsUserInitiated");
        return NavigationStartingArgs::flag(user_initiated_, value);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        STANDIN_OWN_THREAD("get_Cancel");
        return NavigationStartingArgs::flag(cancel_, value);
    }
    // Setting FALSE again lets the launch go ahead after an earlier TRUE.
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value;
        return S_OK;
    }
    // Gives the handler time to decide, for instance by asking the user, before Cancel is read.
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return take_deferral(this, deferral);
    }

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs);
    }
    std::string uri_, origin_;
    bool user_initiated_, cancel_ = false;
};

// ICoreWebView2PermissionRequestedEventArgs3: the state a handler sets is
// saved in the profile unless SavesInProfile is set FALSE.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs3>, public Deferrable {
public:
    // Address and kind are the question; the answer starts as "default, to be saved" and is filled
    // in by the handlers.
    PermissionArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind) : uri_(std::move(uri)), kind_(kind) {}
    // Still DEFAULT when no handler decided, which is different from a denial.
    COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }
    // Read together with state(): it says whether that decision should be remembered.
    bool saves() const { return saves_; }

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        STANDIN_OWN_THREAD("get_Uri");
        return co_string(widen(uri_), uri);
    }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
        STANDIN_OWN_THREAD("get_PermissionKind");
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    // A constant, unlike in the other arguments: each permission request made here counts as
    // started by the user.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsUserInitiated");
        return NavigationStartingArgs::flag(true, value);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
        STANDIN_OWN_THREAD("get_State");
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    // Records the decision and nothing more. Nothing is written to a profile here; that is left to
    // whoever reads state() and saves().
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        state_ = state;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return take_deferral(this, deferral);
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        // The longer label tells this getter apart from the get_Handled of NewWindowArgs.
        STANDIN_OWN_THREAD("PermissionRequested get_Handled");
        return NavigationStartingArgs::flag(handled_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SavesInProfile(BOOL* value) override {
        STANDIN_OWN_THREAD("get_SavesInProfile");
        return NavigationStartingArgs::flag(saves_, value);
    }
    HRESULT STDMETHODCALLTYPE put_SavesInProfile(BOOL value) override {
        saves_ = value != FALSE;
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override {
        // All three versions are named, so a handler can start from the first and query its way up
        // to SavesInProfile in the third.
        return IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs) ||
               IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs2) ||
               IsEqualIID(riid, IID_ICoreWebView2PermissionRequestedEventArgs3);
    }
    std::string uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
    // Saving is on from the start, so a handler that knows just the first version of the interface
    // has its decision remembered.
    bool handled_ = false, saves_ = true;
};

// One frame whose process failed: its name and address
// (ICoreWebView2FrameInfo), in a collection walked by an iterator.
struct FailedFrame {
    // Kept as narrow strings like the other texts in these classes; FrameInfo widens them when
    // they are read.
    std::string name, source;
};

// Holds a copy of its frame, so it stays valid after the iterator and the collection have been
// released.
class FrameInfo final : public Object<ICoreWebView2FrameInfo> {
public:
    explicit FrameInfo(FailedFrame frame) : frame_(std::move(frame)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* value) override {
        STANDIN_OWN_THREAD("FrameInfo::get_Name");
        return co_string(widen(frame_.name), value);
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
        STANDIN_OWN_THREAD("FrameInfo::get_Source");
        return co_string(widen(frame_.source), value);
    }

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2FrameInfo); }
    FailedFrame frame_;
};

// Starts on the first frame, not before it, so a handler reads GetCurrent first and calls MoveNext
// afterwards.
class FrameInfoIterator final : public Object<ICoreWebView2FrameInfoCollectionIterator> {
public:
    explicit FrameInfoIterator(std::vector<FailedFrame> frames) : frames_(std::move(frames)) {}
    // FALSE from the outset for an empty list, and again once MoveNext has passed the last frame.
    HRESULT STDMETHODCALLTYPE get_HasCurrent(BOOL* value) override {
        STANDIN_OWN_THREAD("FrameInfoIterator::get_HasCurrent");
        if (!value) return E_POINTER;
        *value = at_ < frames_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrent(ICoreWebView2FrameInfo** value) override {
        STANDIN_OWN_THREAD("FrameInfoIterator::GetCurrent");
        if (!value) return E_POINTER;
        // Past the end the caller's pointer is left unwritten, so the result must be checked
        // before it is used.
        if (at_ >= frames_.size()) return E_INVALIDARG;
        *value = new FrameInfo(frames_[at_]);
        return S_OK;
    }
    // Steps forward and reports whether a frame is there. With two frames the first call moves at_
    // from 0 to 1 and gives TRUE, the second moves it to 2 and gives FALSE.
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* value) override {
        STANDIN_OWN_THREAD("FrameInfoIterator::MoveNext");
        if (!value) return E_POINTER;
        // Stops at the size of the list, so further calls past the end stay there and go on giving
        // FALSE.
        if (at_ < frames_.size()) ++at_;
        *value = at_ < frames_.size();
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2FrameInfoCollectionIterator);
    }
    // A copy of its own, which frees the iterator from the lifetime of the collection that made
    // it.
    std::vector<FailedFrame> frames_;
    std::size_t at_ = 0;
};

class FrameInfos final : public Object<ICoreWebView2FrameInfoCollection> {
public:
    explicit FrameInfos(std::vector<FailedFrame> frames) : frames_(std::move(frames)) {}
    // Each call makes a new iterator at the first frame, so two walks over one collection do not
    // disturb each other. The caller receives the reference and releases it.
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2FrameInfoCollectionIterator** value) override {
        STANDIN_OWN_THREAD("FrameInfos::GetIterator");
        if (!value) return E_POINTER;
        *value = new FrameInfoIterator(frames_);
        return S_OK;
    }

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2FrameInfoCollection);
    }
    std::vector<FailedFrame> frames_;
};

// ICoreWebView2ProcessFailedEventArgs2: for a frame's renderer, the frames
// it took ("replaced with an error page"); empty for the other kinds.
class ProcessFailedArgs final : public Object<ICoreWebView2ProcessFailedEventArgs2> {
public:
    // The frames default to none, so a failure of another kind needs just its kind.
    ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind, std::vector<FailedFrame> frames = {})
        : kind_(kind), frames_(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        STANDIN_OWN_THREAD("get_ProcessFailedKind");
        if (!kind) return E_POINTER;
        *kind = kind_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** frames) override {
        STANDIN_OWN_THREAD("get_FrameInfosForFailedProcess");
        // Apart from a null argument this succeeds: without frames the handler still gets a
        // collection, and its iterator reports no current frame.
        if (!frames) return E_POINTER;
        *frames = new FrameInfos(frames_);
        return S_OK;
    }
    STANDIN_NOT_MODELLED(get_Reason, COREWEBVIEW2_PROCESS_FAILED_REASON*)
    STANDIN_NOT_MODELLED(get_ExitCode, int*)
    STANDIN_NOT_MODELLED(get_ProcessDescription, LPWSTR*)

private:
    bool answers(REFIID riid) const override {
        // The handler is passed the first version; the frame list is reached by querying for the
        // second.
        return IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs) ||
               IsEqualIID(riid, IID_ICoreWebView2ProcessFailedEventArgs2);
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
    std::vector<FailedFrame> frames_;
};

}  // namespace standin
