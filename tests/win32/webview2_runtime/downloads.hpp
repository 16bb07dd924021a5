#pragma once
// Downloads (ICoreWebView2DownloadOperation and the DownloadStarting
// arguments), moved through their states by tests.
//
// From the reference pages of ICoreWebView2DownloadStartingEventArgs and
// ICoreWebView2DownloadOperation:
// - the proposed ResultFilePath is in the user's Downloads folder; a path
//   the host sets is used as it is: its folder is created when missing and
//   an existing file there is overwritten;
// - Cancel in the handler ends the download as interrupted, reason
//   USER_CANCELED; Handled only hides the runtime's own download UI;
// - the file is written as bytes arrive (BytesReceived is what was written);
//   an interrupted download keeps its partial file; Cancel removes it;
// - an interrupted download with CanResume true may go on: by itself only
//   for SERVER_NO_RANGE, FILE_HASH_MISMATCH and FILE_TOO_SHORT (which start
//   again from byte 0); for any other reason it stays interrupted until the
//   host calls Resume ("User can retry the download manually", and with
//   Handled there is no download UI to do it);
// - Close releases every event handler, the download's too, and shuts the
//   browser down: a download still going is interrupted (USER_SHUTDOWN, its
//   partial file kept) without a word to the host, and its methods fail.
// From WebView2Feedback #1304 and #4435: a download may go on and end
// without StateChanged ever being raised (`silence`).
// Which other reasons are resumable is the stand-in's choice (network and
// transient failures, pause); a test can say so itself. Resumed while the
// network is down, a download fails again at once (NETWORK_FAILED).

#include <string>

#include "args.hpp"
#include "runtime.hpp"

namespace standin {

class View;

class Download final : public Object<ICoreWebView2DownloadOperation> {
public:
    Download(UiThread& thread, std::string id, std::string uri, INT64 total);

    const std::string& id() const { return id_; }
    // DownloadStarting, then the file as its handler chose; "" or why not.
    void start(View& view, const std::string& suggested_name);
    // Steps a test takes; each raises the events the change brings.
    std::string progress(INT64 bytes);
    std::string interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason, int resumable /* -1: by reason */);
    std::string resume_by_itself();
    std::string complete();
    // From now on StateChanged is not raised; the state still changes.
    std::string silence();
    // Its view was closed (or its browser process ended, `reason`).
    void shut_down(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);
    const View* view() const { return view_; }
    std::string describe() const;

    // The resumable reasons, by the stand-in's rule above.
    static bool resumable(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

    STANDIN_NOT_MODELLED(add_BytesReceivedChanged, ICoreWebView2BytesReceivedChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_BytesReceivedChanged, EventRegistrationToken)
    STANDIN_NOT_MODELLED(add_EstimatedEndTimeChanged, ICoreWebView2EstimatedEndTimeChangedEventHandler*,
                         EventRegistrationToken*)
    STANDIN_NOT_MODELLED(remove_EstimatedEndTimeChanged, EventRegistrationToken)
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                               EventRegistrationToken* token) override;
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken token) override;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
        STANDIN_OWN_THREAD("get_Uri");
        return co_string(widen(uri_), uri);
    }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) override {
        STANDIN_OWN_THREAD("get_ContentDisposition");
        return co_string(L"", value);
    }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* value) override {
        STANDIN_OWN_THREAD("get_MimeType");
        return co_string(L"application/octet-stream", value);
    }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override;
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override;
    HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* value) override {
        STANDIN_OWN_THREAD("get_EstimatedEndTime");
        return co_string(L"", value);
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        STANDIN_OWN_THREAD("get_ResultFilePath");
        return co_string(path_, path);
    }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override;
    HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override;
    HRESULT STDMETHODCALLTYPE Cancel() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Resume() override;
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) override;

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2DownloadOperation); }
    HRESULT usable(const char* method) const;
    // After the handlers of DownloadStarting (and any deferral).
    void begin(bool cancel, bool handled, const std::wstring& path);
    bool open_file(bool from_start);
    void close_file();
    // The state changes, and StateChanged follows: now when a test caused
    // it, from the loop when the host did.
    void change(COREWEBVIEW2_DOWNLOAD_STATE state, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason, bool later);
    std::string write(INT64 bytes);

    UiThread& thread_;
    View* view_ = nullptr;
    bool silent_ = false, shut_ = false;
    std::string id_, uri_;
    INT64 total_, received_ = 0;
    std::wstring path_;
    // Where the bytes go until the download completes: a file of the
    // runtime's own naming beside the target, renamed to it at the end.
    std::wstring partial_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason_ = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    int can_resume_ = -1;  // -1: by the reason
    Event<ICoreWebView2StateChangedEventHandler> state_changed_;
};

class DownloadStartingArgs final : public Object<ICoreWebView2DownloadStartingEventArgs>, public Deferrable {
public:
    DownloadStartingArgs(Download& download, std::wstring proposed)
        : download_(&download), path_(std::move(proposed)) {}
    bool cancel() const { return cancel_; }
    bool handled() const { return handled_; }
    const std::wstring& path() const { return path_; }

    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        STANDIN_OWN_THREAD("get_DownloadOperation");
        return download_.copy_to(operation);
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override {
        STANDIN_OWN_THREAD("get_Cancel");
        return NavigationStartingArgs::flag(cancel_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
        STANDIN_OWN_THREAD("get_ResultFilePath");
        return co_string(path_, path);
    }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override;
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override {
        STANDIN_OWN_THREAD("get_Handled");
        return NavigationStartingArgs::flag(handled_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled_ = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override {
        return take_deferral(this, deferral);
    }

private:
    bool answers(REFIID riid) const override {
        return IsEqualIID(riid, IID_ICoreWebView2DownloadStartingEventArgs);
    }
    Ref<Download> download_;
    std::wstring path_;
    bool cancel_ = false, handled_ = false;
};

}  // namespace standin
