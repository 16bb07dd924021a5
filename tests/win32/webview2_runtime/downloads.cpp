/*
 * Moves a simulated download through its states while writing a real file to disk. start raises
 * DownloadStarting, and begin runs once the handlers are done, names the partial file and opens
 * it. Steps called by a test and calls made by the host then write, interrupt, resume or complete
 * the download. Nearly all state changes pass through change, which sets the fields, logs them and
 * raises StateChanged at once or from the thread's loop; shut_down sets the fields itself, so the
 * host hears nothing. received_ ties the steps together, being both the count reported and the
 * offset at which a resumed file goes on.
 */
#include "downloads.hpp"

#include <shlobj.h>

#include <filesystem>

#include "view.hpp"

namespace standin {

namespace {

// Empty when the shell cannot name the folder; start then proposes the bare file name.
std::wstring downloads_folder() {
    PWSTR path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &path)) && path) out = path;
    // Freed on failure too, as the shell call requires; a null pointer is accepted.
    CoTaskMemFree(path);
    return out;
}

const char* state_name(COREWEBVIEW2_DOWNLOAD_STATE state) {
    switch (state) {
        case COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS:
            return "in-progress";
        case COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED:
            return "interrupted";
        default:
            return "completed";
    }
}

// "<GUID>.tmp" in the target's folder, as the runtime leaves one whose
// download never ended (WebView2Feedback #3356, #5211).
std::wstring partial_file_beside(const std::wstring& target) {
    GUID guid{};
    CoCreateGuid(&guid);
    // The braced text is 38 characters plus the terminator, 39 in all, so 40 is enough. With both
    // braces cut off, 36 remain.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    std::wstring name(text);
    name = name.substr(1, name.size() - 2);  // without the braces
    return (std::filesystem::path(target).parent_path() / (name + L".tmp")).wstring();
}

}  // namespace

Download::Download(UiThread& thread, std::string id, std::string uri, INT64 total)
    : thread_(thread), id_(std::move(id)), uri_(std::move(uri)), total_(total) {}

// Says what the reason alone implies; get_CanResume also looks at the state and at a test's own
// choice. Reasons not listed, such as USER_CANCELED and FILE_FAILED, give false.
bool Download::resumable(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    switch (reason) {
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TRANSIENT_ERROR:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_TIMEOUT:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_DISCONNECTED:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_SERVER_DOWN:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_CONTENT_LENGTH_MISMATCH:
        case COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED:
            return true;
        default:
            return false;
    }
}

void Download::start(View& view, const std::string& suggested_name) {
    view_ = &view;
    std::wstring proposed = downloads_folder();
    if (!proposed.empty()) proposed += L"\\";
    proposed += widen(suggested_name);
    auto args = Ref<DownloadStartingArgs>::adopt(new DownloadStartingArgs(*this, proposed));
    view.download_starting(args.get());
    Ref<Download> self(this);
    // The answers are read inside the callback, not here, because handlers or a deferral may still
    // change them. self keeps the download alive until then.
    args->after_handlers([self, args] { self->begin(args->cancel(), args->handled(), args->path()); });
}

// Without Handled the runtime would show its own download UI: the log says.
void Download::begin(bool cancel, bool handled, const std::wstring& path) {
    path_ = path;
    partial_ = partial_file_beside(path_);
    Runtime::get().log("download-starting " + id_ + " path=" + narrow(path_) +
                       " cancel=" + (cancel ? "1" : "0") + " handled=" + (handled ? "1" : "0"));
    // Tested before the file is opened, so a cancelled download creates neither folder nor file.
    if (cancel)
        return change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                      COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED, true);
    if (!open_file(true))
        change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED,
               true);
}

// The folder is made when missing; the partial file is written from the
// start, or, when the download goes on, from where it stopped.
bool Download::open_file(bool from_start) {
    // With an error code the call does not throw; a folder that could not be made shows up as a
    // failure of CreateFileW below.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    // CREATE_ALWAYS empties an existing file, while OPEN_ALWAYS keeps its bytes. The sharing flags
    // let others read, rename or delete the file while it is being written.
    file_ = CreateFileW(partial_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        from_start ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) {
        Runtime::get().log("download-file-failed " + id_ + " " + std::to_string(GetLastError()));
        return false;
    }
    // Must come before the seek, which uses received_ as the offset.
    if (from_start) received_ = 0;
    LARGE_INTEGER at;
    // Makes the file length agree with the count: with received_ at 300, a file of 500 bytes is
    // cut to 300 and writing goes on from there.
    at.QuadPart = received_;
    SetFilePointerEx(file_, at, nullptr, FILE_BEGIN);
    SetEndOfFile(file_);
    return true;
}

void Download::close_file() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    // Resetting the handle makes a second call harmless, so callers need not know whether the file
    // is open.
    file_ = INVALID_HANDLE_VALUE;
}

// The bytes of a download are its id over and over: a file tells whose
// bytes it holds.
std::string Download::write(INT64 bytes) {
    // Both tests are needed: the state is in progress from construction, before begin has opened a
    // file.
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || file_ == INVALID_HANDLE_VALUE)
        return "not in progress";
    std::string chunk;
    // Counting from received_ carries the pattern across calls: with id "abc" and 4 bytes
    // received, the next 3 are "bca". The id must not be empty, since its length is the divisor.
    for (INT64 i = 0; i < bytes; ++i) chunk.push_back(id_[std::size_t((received_ + i) % INT64(id_.size()))]);
    DWORD written = 0;
    WriteFile(file_, chunk.data(), DWORD(chunk.size()), &written, nullptr);
    received_ += written;
    return {};
}

void Download::change(COREWEBVIEW2_DOWNLOAD_STATE state, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason,
                      bool later) {
    // Set before the log line and the event, as describe and the handlers read these fields.
    state_ = state;
    reason_ = reason;
    Runtime::get().log("download-state " + describe());
    if (silent_) return Runtime::get().log("download-state-unreported " + id_);
    // Keeps the download alive until a posted event has run. A handler sees the state of that
    // moment: after Pause and Resume in one go, both events can find it in progress.
    Ref<Download> self(this);
    auto raise = [self] {
        self->state_changed_.raise("StateChanged", static_cast<ICoreWebView2DownloadOperation*>(self.get()),
                                   static_cast<IUnknown*>(nullptr));
    };
    if (later) {
        thread_.post(raise);
    } else {
        raise();
    }
}

// Raises no StateChanged, since the state stays the same; received_ just grows.
std::string Download::progress(INT64 bytes) { return write(bytes); }

std::string Download::interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason, int resumable) {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return "not in progress";
    close_file();
    // Cancelled in the browser, as by Cancel: the partial file goes.
    if (reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED) DeleteFileW(partial_.c_str());
    // Set before change, whose log line includes can-resume: NETWORK_FAILED with 0 here logs
    // can-resume=0, though the reason alone would allow it.
    can_resume_ = resumable;
    change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, reason, false);
    return {};
}

namespace {

bool resumes_by_itself(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    return reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_SERVER_NO_RANGE ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_HASH_MISMATCH ||
           reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_TOO_SHORT;
}

}  // namespace

// Only the three reasons that restart from byte 0 go on by themselves.
std::string Download::resume_by_itself() {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED) return "not interrupted";
    if (!resumes_by_itself(reason_)) return "this reason waits for the host's Resume";
    // Starts again with an empty file and received_ at 0. If the file cannot be opened, the
    // download stays interrupted and no event is raised.
    if (!open_file(true)) return "file failed";
    change(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE, false);
    return {};
}

std::string Download::silence() {
    silent_ = true;
    return {};
}

void Download::shut_down(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason) {
    // Handlers go and shut_ is set even for a download that has already ended, so usable refuses
    // host calls on it from now on.
    state_changed_.clear();
    shut_ = true;
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
    close_file();
    // Set directly, as change would also log the event as unreported or try to raise it.
    state_ = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    reason_ = reason;
    Runtime::get().log("download-state " + describe());
}

std::string Download::complete() {
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return "not in progress";
    // Fills up what is missing: with a total of 1000 and 400 received, 600 more are written. A
    // total at or below received_ adds nothing.
    if (total_ > received_) write(total_ - received_);
    close_file();
    // The partial file becomes the result, over whatever has the name.
    if (!MoveFileExW(partial_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        Runtime::get().log("download-rename-failed " + id_ + " " + std::to_string(GetLastError()));
        change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED,
               false);
        // Still an empty string, because the step was carried out; the failed rename shows in the
        // state and its reason.
        return {};
    }
    change(COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE, false);
    return {};
}

std::string Download::describe() const {
    // Starts as FALSE so that it has a value even if the getter returns early.
    BOOL can = FALSE;
    const_cast<Download*>(this)->get_CanResume(&can);
    return id_ + " " + state_name(state_) + " reason=" + std::to_string(reason_) +
           " received=" + std::to_string(received_) + " can-resume=" + (can ? "1" : "0") +
           " path=" + narrow(path_);
}

HRESULT Download::add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                   EventRegistrationToken* token) {
    if (HRESULT hr = usable("add_StateChanged"); FAILED(hr)) return hr;
    return state_changed_.add(handler, token);
}

// Does not ask usable, so a host may still hand back its token after the close.
HRESULT Download::remove_StateChanged(EventRegistrationToken token) { return state_changed_.remove(token); }

HRESULT Download::get_TotalBytesToReceive(INT64* value) {
    STANDIN_OWN_THREAD("get_TotalBytesToReceive");
    if (!value) return E_POINTER;
    *value = total_;
    return S_OK;
}

HRESULT Download::get_BytesReceived(INT64* value) {
    STANDIN_OWN_THREAD("get_BytesReceived");
    if (!value) return E_POINTER;
    *value = received_;
    return S_OK;
}

HRESULT Download::get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) {
    STANDIN_OWN_THREAD("get_State");
    if (!state) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT Download::get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) {
    STANDIN_OWN_THREAD("get_InterruptReason");
    if (!reason) return E_POINTER;
    *reason = reason_;
    return S_OK;
}

HRESULT Download::get_CanResume(BOOL* value) {
    STANDIN_OWN_THREAD("get_CanResume");
    if (!value) return E_POINTER;
    // can_resume_ overrides the reason unless negative: NETWORK_TIMEOUT gives true at -1 and false
    // at 0. Outside the interrupted state the answer is false whatever it holds.
    const bool can = state_ == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
                     (can_resume_ < 0 ? resumable(reason_) : can_resume_ > 0);
    *value = can ? TRUE : FALSE;
    return S_OK;
}

// Cancelled, the download ends interrupted and its partial file goes.
HRESULT Download::Cancel() {
    if (HRESULT hr = usable("Cancel"); FAILED(hr)) return hr;
    // A finished download keeps its file, and a second Cancel raises no second event.
    if (state_ == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED) return S_OK;
    if (state_ == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
        reason_ == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED)
        return S_OK;
    close_file();
    // partial_ is empty until begin has named the file.
    if (!partial_.empty()) DeleteFileW(partial_.c_str());
    Runtime::get().log("download-cancelled " + id_);
    change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED,
           true);
    return S_OK;
}

HRESULT Download::Pause() {
    if (HRESULT hr = usable("Pause"); FAILED(hr)) return hr;
    if (state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return S_OK;
    // received_ is left alone, so Resume can reopen the partial file and go on from that byte.
    close_file();
    change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED, true);
    return S_OK;
}

HRESULT Download::Resume() {
    if (HRESULT hr = usable("Resume"); FAILED(hr)) return hr;
    BOOL can = FALSE;
    get_CanResume(&can);
    if (!can) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    Runtime::get().log("download-resumed-by-host " + id_);
    // On failure the download stays interrupted, with its old reason and no event.
    if (!open_file(false)) return E_FAIL;
    change(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE, true);
    if (Runtime::get().choices().network_down) {
        Ref<Download> self(this);
        // Posted, so Resume itself still returns S_OK and the failure follows from the loop.
        thread_.post([self] {
            // The download may have been paused, cancelled or shut down before this runs; that
            // outcome must stand.
            if (self->state_ != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS) return;
            self->close_file();
            self->change(COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED, true);
        });
    }
    return S_OK;
}

// After Close the download's methods fail, as most of the view's do.
HRESULT Download::usable(const char* method) const {
    if (HRESULT hr = check_thread(thread_, method); FAILED(hr)) return hr;
    if (shut_) {
        Runtime::get().log(std::string("refused after close: download ") + method);
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}

// --- DownloadStartingArgs -------------------------------------------------

HRESULT DownloadStartingArgs::put_ResultFilePath(LPCWSTR path) {
    // Refused paths leave the proposed one in place, so begin does not get an empty path from
    // here.
    if (!path || !*path) return E_INVALIDARG;
    path_ = path;
    return S_OK;
}

}  // namespace standin
