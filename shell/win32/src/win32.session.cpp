// The end of the desktop session. Windows tells top-level windows only,
// hidden ones included but never message-only ones, so a hidden top-level
// window of the backend's own hears it for the application.

#include <cstdio>

#include "win32.backend.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

constexpr const wchar_t* session_class = L"FotoloomShellSession";

// How long WM_ENDSESSION keeps the loop serving the application's way out.
// The application bounds its own wait; past this the system may end the
// process anyway.
constexpr std::chrono::milliseconds session_end_wait{10000};

LRESULT CALLBACK session_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!backend) return DefWindowProcW(hwnd, message, wparam, lparam);
    switch (message) {
        case WM_QUERYENDSESSION:
            // Agreed at once, and nothing ends yet: another program may still
            // refuse, or the user call the restart off. What must be saved
            // is saved now, while the web view's processes still answer.
            backend->host().session_query();
            return TRUE;
        case WM_ENDSESSION:
            // TRUE: the session ends, and the process may end as soon as this
            // returns, so the loop keeps serving here until the way out has
            // called `exit`. FALSE: it was called off; the application runs on.
            if (wparam) {
                backend->host().session_ending();
                backend->serve_until_exit(session_end_wait);
            }
            return 0;
        default:
            return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

}  // namespace

Result<void> Win32Backend::create_session_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = session_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = session_class;
    RegisterClassExW(&wc);  // fails harmlessly when already registered
    const std::wstring name = widen(config_.identifier);
    // Never shown: a top-level window without WS_VISIBLE.
    session_window_ = CreateWindowExW(WS_EX_TOOLWINDOW, session_class, name.c_str(), WS_POPUP, 0, 0, 0, 0,
                                      nullptr, nullptr, wc.hInstance, this);
    if (!session_window_) return error("session window: " + system_error_text(GetLastError()));
    return success();
}

void Win32Backend::serve_until_exit(std::chrono::milliseconds timeout) {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    while (accepting_) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Left for the loop outside, which ends on it.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

}  // namespace shell::win32
