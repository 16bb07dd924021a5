/*
 * Holds the process-wide state and moves work between threads. A thread that attaches gets a
 * UiThread with a hidden window; other code queues work there, a window message wakes the loop,
 * and the window procedure runs it. Around that sit the log, the list of live controllers and the
 * record of events being raised, all guarded by one mutex. That mutex is not recursive, so a
 * method must release it before it calls another that locks, such as log, current or attach.
 */
#include "runtime.hpp"

#include <algorithm>
#include <cstdio>

#include "controller.hpp"
#include "downloads.hpp"

namespace standin {

namespace {

constexpr const wchar_t* thread_window_class = L"WebView2StandInThread";
// The three messages of the hidden window: one queued item to run, a Raising serial to check (in
// lparam), and a pointer to a function to run while the sender waits.
constexpr UINT posted_message = WM_APP + 1;
constexpr UINT probe_message = WM_APP + 2;
constexpr UINT run_message = WM_APP + 3;

}  // namespace

// The length -1 makes the API count the terminator: "ab" gives a size of 3 and a string of 2. The
// second call writes that terminator onto the string's own. Null and empty text both give an empty
// string.
std::string narrow(const wchar_t* text) {
    if (!text || !*text) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// With an explicit length no terminator is counted, so the size is used as it is, and embedded
// nulls survive.
std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

// Gives the caller memory to free with CoTaskMemFree. The terminator is included: two characters
// take (2 + 1) * 2 = 6 bytes. When memory runs out, the out pointer is left null.
HRESULT co_string(const std::wstring& text, LPWSTR* out) {
    if (!out) return E_POINTER;
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
    return S_OK;
}

// The log line makes the call visible to a test even if the code under test ignores the result.
HRESULT not_modelled(const char* method) {
    Runtime::get().log(std::string("error not modelled: ") + method);
    return E_NOTIMPL;
}

std::string hex(HRESULT hr) {
    char text[16];
    // The prefix, eight digits and the terminator take 11 of the 16 bytes.
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// The same check as check_thread, for callers that hold a thread's id rather than its UiThread.
HRESULT on_thread(DWORD owner, const char* method) {
    if (GetCurrentThreadId() == owner) return S_OK;
    Runtime::get().log(std::string("error wrong thread: ") + method);
    return RPC_E_WRONG_THREAD;
}

HRESULT check_thread(const UiThread& thread, const char* method) {
    if (thread.here()) return S_OK;
    Runtime::get().log(std::string("error wrong thread: ") + method);
    return RPC_E_WRONG_THREAD;
}

// --- UiThread -------------------------------------------------------------

UiThread::UiThread(DWORD id) : id_(id) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = thread_window_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    // The window belongs to the thread that creates it, so the constructor must run on the thread
    // whose id it is given, as attach sees to.
    window_ = CreateWindowExW(0, thread_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance,
                              nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// The item is queued before its message is posted, so the message finds it. One message stands for
// one item, and items run in the order they were queued.
void UiThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }
    PostMessageW(window_, posted_message, 0, 0);
}

void UiThread::run(const std::function<void()>& work) {
    // On its own thread the work runs directly. It also does so when the window is gone, as it is
    // once its thread has ended, since no loop is left to receive the message.
    if (here() || !IsWindow(window_)) return work();
    DWORD_PTR ignored = 0;
    auto copy = work;
    SendMessageTimeoutW(window_, run_message, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, 60000,
                        &ignored);
}

// The item leaves the queue under the lock but runs after it is released, so the work may post
// more without a deadlock.
void UiThread::run_posted() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        work = std::move(posted_.front());
        posted_.pop_front();
    }
    work();
}

LRESULT CALLBACK UiThread::proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // The window's user data is set only after creation, so the messages sent during
    // CreateWindowExW arrive here without an object.
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
        case posted_message:
            self->run_posted();
            return 0;
        case probe_message:
            Runtime::get().probe(std::uint64_t(lparam));
            return 0;
        case run_message:
            (*reinterpret_cast<std::function<void()>*>(lparam))();
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

// --- Runtime --------------------------------------------------------------

Runtime& Runtime::get() {
    // Never destroyed: objects of the code under test may outlive every
    // static destructor.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

// Each call makes the calling thread the newest, even if it was attached before; command_thread
// falls back on that one.
UiThread& Runtime::attach() {
    std::lock_guard lock(mutex_);
    auto& thread = threads_[GetCurrentThreadId()];
    if (!thread) thread = std::make_unique<UiThread>(GetCurrentThreadId());
    newest_thread_ = thread.get();
    return *thread;
}

UiThread* Runtime::command_thread() {
    // current takes and releases the mutex itself, so it has to run before the lock below.
    if (Controller* c = current()) return &c->thread();
    std::lock_guard lock(mutex_);
    return newest_thread_;
}

// Memory and file are written under one lock, so both receive the lines in the same order.
void Runtime::log(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    if (log_file_ != INVALID_HANDLE_VALUE) {
        const std::string text = line + "\n";
        DWORD written = 0;
        WriteFile(log_file_, text.data(), DWORD(text.size()), &written, nullptr);
    }
}

std::vector<std::string> Runtime::lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

// Clears the lines in memory; a log file keeps what it has.
void Runtime::clear_log() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void Runtime::log_to_file(const std::wstring& path) {
    std::lock_guard lock(mutex_);
    // Append access puts each write at the file's end, and the sharing flags let another process
    // read along. If opening fails, the handle is INVALID_HANDLE_VALUE, which log takes as no
    // file.
    log_file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The list holds plain pointers and owns nothing: a controller must be removed before it is
// destroyed.
void Runtime::add(Controller* controller) {
    std::lock_guard lock(mutex_);
    controllers_.push_back(controller);
}

void Runtime::remove(Controller* controller) {
    std::lock_guard lock(mutex_);
    std::erase(controllers_, controller);
}

// Searches from the newest back and passes over controllers marked as opened. With A, B and C
// added in that order and C opened, the answer is B.
Controller* Runtime::current() {
    std::lock_guard lock(mutex_);
    for (auto it = controllers_.rbegin(); it != controllers_.rend(); ++it)
        if (!(*it)->opened()) return *it;
    return nullptr;
}

// The event is recorded before its probe is posted, so a handler that runs a message loop meets
// the probe while the record is there. If no handler does, the probe arrives after the destructor
// and finds nothing.
Runtime::Raising::Raising(const char* name) {
    auto& runtime = Runtime::get();
    UiThread& thread = runtime.attach();
    {
        std::lock_guard lock(runtime.mutex_);
        serial_ = runtime.next_serial_++;
        runtime.raising_.emplace_back(serial_, name);
    }
    PostMessageW(thread.window(), probe_message, 0, LPARAM(serial_));
}

Runtime::Raising::~Raising() {
    auto& runtime = Runtime::get();
    std::lock_guard lock(runtime.mutex_);
    // Erases by serial rather than popping the last entry, since events on different threads need
    // not end in reverse order.
    std::erase_if(runtime.raising_, [&](auto& r) { return r.first == serial_; });
}

// With nested events this is the one that began last.
std::string Runtime::in_event() {
    std::lock_guard lock(mutex_);
    return raising_.empty() ? std::string() : raising_.back().second;
}

void Runtime::probe(std::uint64_t serial) {
    // The name is copied out under the lock and logged after it, because log takes the same mutex.
    std::string name;
    {
        std::lock_guard lock(mutex_);
        for (auto& r : raising_)
            if (r.first == serial) name = r.second;
    }
    // The probe was posted when the event began: running while the event's
    // handlers still run means one of them ran a message loop.
    if (!name.empty()) log("error message loop inside a " + name + " handler");
}

}  // namespace standin
