// The application and its loop: a Win32 message loop on the main thread,
// main-thread dispatch through a message-only window, the system's thread
// pool for workers, and exit.

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "shell/protection/app_protection.hpp"
#include "shell/win32/backend.hpp"
#include "win32.backend.hpp"
#include "win32.taskbar_identity.hpp"
#include "win32.text.hpp"
#include "win32.tray.hpp"

namespace shell::win32 {

namespace {

void run_guarded(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] main-thread work failed: %s\n", e.what());
    }
}

void CALLBACK run_pool_work(PTP_CALLBACK_INSTANCE, void* data) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
    try {
        (*work)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] worker failed: %s\n", e.what());
    }
}

}  // namespace

Win32Backend::Win32Backend() = default;

Win32Backend::~Win32Backend() {
    if (session_window_) DestroyWindow(session_window_);
    stop_watching_connectivity();
    if (dispatcher_) DestroyWindow(dispatcher_);
    release_instance(instance_mutex_);
}

Result<void> Win32Backend::init(const Config& config, Host& host) {
    config_ = config;
    host_ = &host;
    main_thread_ = GetCurrentThreadId();
    name_process_for_taskbar(config.identifier);
    protection_ = make_app_protection(*this, config.identifier);
    adopt_roaming_data(config.identifier);
    return success();
}

void Win32Backend::single_instance(SecondLaunch on_second) {
    single_instance_ = true;
    on_second_ = std::move(on_second);
}

Result<void> Win32Backend::create_dispatcher() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = dispatcher_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = dispatcher_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    const std::wstring name = widen(config_.identifier);
    dispatcher_ = CreateWindowExW(0, dispatcher_class, name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, this);
    if (!dispatcher_) return error("dispatcher window: " + system_error_text(GetLastError()));
    return success();
}

LRESULT CALLBACK Win32Backend::dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
        case work_message:
            self->run_queued_work();
            return 0;
        case quit_message:
            PostQuitMessage(0);
            return 0;
        case WM_TIMER:
            self->run_timer(wparam);
            return 0;
        case WM_CLOSE:
            // Another program asks this copy to end (an installer about to
            // replace it, win32.running_copies.cpp): the application's way
            // out, as at the session's end, and never a window destroyed
            // under the loop.
            self->host().session_ending();
            return 0;
        case WM_COPYDATA: {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            if (data->dwData != hand_over_tag) return FALSE;
            std::vector<std::string> args;
            std::string cwd;
            if (!decode_hand_over({static_cast<const char*>(data->lpData), data->cbData}, args, cwd))
                return FALSE;
            // The sender waits for this answer: the callback runs afterwards.
            self->dispatch(
                [self, args, cwd]() mutable { self->second_launch(std::move(args), std::move(cwd)); });
            return TRUE;
        }
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

void Win32Backend::second_launch(std::vector<std::string> args, std::string cwd) {
    if (on_second_) on_second_(std::move(args), std::move(cwd));
}

int Win32Backend::run(std::function<void()> ready) {
    main_thread_ = GetCurrentThreadId();
    if (single_instance_ && !claim_instance(config_.identifier, instance_mutex_)) {
        if (!hand_to_running_copy(config_.identifier, own_arguments()))
            std::fputs("[shell] single instance: the running copy did not answer\n", stderr);
        return 0;
    }
    // WebView2 and the shell's own dialogs want a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (auto r = create_dispatcher(); !r) {
        const std::string line = "[shell] " + r.error();
        std::fprintf(stderr, "%s\n", line.c_str());
        tell_start_failed(line);
        return 1;
    }
    // Without it the application still runs; the session's end then ends it unsaved.
    if (auto r = create_session_window(); !r) std::fprintf(stderr, "[shell] %s\n", r.error().c_str());
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_front(std::move(ready));
    }
    PostMessageW(dispatcher_, work_message, 0, 0);
    MSG msg;
    while (accepting_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    accepting_ = false;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.clear();
    }
    remove_tray_icons();
    if (SUCCEEDED(com)) CoUninitialize();
    return exit_code_;
}

// Each piece of work is taken out under the lock and run without it, so
// that work queued meanwhile (also from a modal loop inside a piece of
// work) keeps its order.
void Win32Backend::run_queued_work() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(queue_mutex_);
            if (queue_.empty() || !accepting_) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        if (work) run_guarded(work);
    }
}

bool Win32Backend::dispatch(std::function<void()> work) {
    if (!accepting_) return false;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(std::move(work));
    }
    // Before the loop runs there is no window yet: `run` posts for it.
    if (dispatcher_) PostMessageW(dispatcher_, work_message, 0, 0);
    return true;
}

bool Win32Backend::dispatch_after(std::chrono::milliseconds delay, std::function<void()> work) {
    if (!accepting_ || !dispatcher_) return false;
    const UINT_PTR id = next_timer_++;
    const auto ms =
        std::clamp<std::chrono::milliseconds::rep>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    if (!SetTimer(dispatcher_, id, UINT(ms), nullptr)) return false;
    timers_.emplace(id, std::move(work));
    return true;
}

// Each timer runs once.
void Win32Backend::run_timer(UINT_PTR id) {
    KillTimer(dispatcher_, id);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    auto work = std::move(it->second);
    timers_.erase(it);
    if (accepting_ && work) run_guarded(work);
}

bool Win32Backend::on_main_thread() const { return GetCurrentThreadId() == main_thread_; }

bool Win32Backend::spawn(std::function<void()> work) {
    auto* item = new std::function<void()>(std::move(work));
    if (!TrySubmitThreadpoolCallback(run_pool_work, item, nullptr)) {
        delete item;
        return false;
    }
    return true;
}

void Win32Backend::exit(int code) {
    exit_code_ = code;
    accepting_ = false;
    if (on_main_thread()) {
        PostQuitMessage(0);
    } else if (dispatcher_) {
        PostMessageW(dispatcher_, quit_message, 0, 0);
    }
}

void Win32Backend::forget_dead_trays() {
    std::erase_if(trays_, [](const std::weak_ptr<Win32Tray>& t) { return t.expired(); });
}

void Win32Backend::cleanup_before_exit() {
    std::fflush(stdout);
    std::fflush(stderr);
    // A copy started next (the installer restarting the application) must
    // find the single-instance name free and no icon of this process left.
    release_instance(instance_mutex_);
    remove_tray_icons();
}

// An icon left behind stays in the notification area until the mouse
// passes over it.
void Win32Backend::remove_tray_icons() {
    std::lock_guard lock(tray_mutex_);
    for (auto& weak : trays_)
        if (auto tray = weak.lock()) remove_tray_icon(*tray);
}

void Win32Backend::terminate(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
}

Result<std::shared_ptr<WindowImpl>> Win32Backend::create_window(const WindowOptions& options,
                                                                const Icon& default_icon) {
    return make_window(*this, options, default_icon);
}

Result<std::shared_ptr<TrayImpl>> Win32Backend::create_tray(const TrayOptions& options) {
    auto tray = make_tray(*this, options);
    if (!tray) return tray.err();
    std::lock_guard lock(tray_mutex_);
    forget_dead_trays();
    trays_.push_back(tray.value());
    return std::shared_ptr<TrayImpl>(tray.value());
}

Result<void> Win32Backend::notify(const std::string& title, const std::string& body) {
    return notify_file(title, body, {});
}

Result<void> Win32Backend::notify_file(const std::string& title, const std::string& body,
                                       const std::filesystem::path& file) {
    // Windows shows the tray icon's balloon as a notification: it needs the
    // application's icon in the notification area.
    std::shared_ptr<Win32Tray> tray;
    {
        std::lock_guard lock(tray_mutex_);
        forget_dead_trays();
        if (!trays_.empty()) tray = trays_.front().lock();
    }
    if (!tray) return error("no notification-area icon to show the notification");
    if (on_main_thread()) return show_balloon(*tray, title, body, file);
    if (!dispatch([tray, title, body, file] { (void)show_balloon(*tray, title, body, file); }))
        return error("the event loop has ended");
    return success();
}

DataProtection& Win32Backend::data_protection() { return *protection_; }

std::shared_ptr<Backend> make_backend() { return std::make_shared<Win32Backend>(); }

}  // namespace shell::win32
