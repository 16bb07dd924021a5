// Threads on Windows: named with SetThreadDescription, which debuggers, crash
// reports and GetThreadDescription read.
#include <windows.h>
// after windows.h
#include <process.h>

#include <memory>

#include "shell/thread.hpp"
#include "windows.text.hpp"

// Declared by the Windows SDK (Windows 10 1607 and later) but not by
// mingw-w64's headers; its import library has them.
extern "C" {
__declspec(dllimport) HRESULT WINAPI SetThreadDescription(HANDLE thread, PCWSTR description);
__declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
}

namespace shell {

namespace {
// Carries the name and the body to the new thread. It lives on the heap because spawn may return
// before the thread has read it.
struct Start {
    std::string name;
    std::function<void()> body;
};

unsigned __stdcall thread_main(void* arg) {
    // Takes over the record that spawn allocated, which is freed when the body is done.
    std::unique_ptr<Start> start(static_cast<Start*>(arg));
    if (!start->name.empty()) SetThreadDescription(GetCurrentThread(), win::widen(start->name).c_str());
    start->body();
    return 0;
}

Result<HANDLE> spawn(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
    auto* start = new Start{name, std::move(body)};
    // With zero stack_bytes the thread gets the program's default stack. Otherwise the flag makes
    // the size the reserved address space; without it the size would be the memory committed at
    // the start.
    const auto handle = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), thread_main, start,
                                       stack_bytes != 0 ? STACK_SIZE_PARAM_IS_A_RESERVATION : 0, nullptr);
    if (handle == 0) {
        // The text is taken before the delete, since freeing memory may change the last error. No
        // thread took the record over, so it is freed here.
        const std::string text = win::last_error_text();
        delete start;
        return error(text);
    }
    return reinterpret_cast<HANDLE>(handle);
}
}  // namespace

Result<void> start_thread(const std::string& name, std::function<void()> body) {
    auto thread = spawn(name, 0, std::move(body));
    if (!thread) return thread.err();
    // Closing the handle does not stop the thread, which runs on with nobody able to wait for it.
    CloseHandle(*thread);
    return success();
}

Result<void> run_on_thread(const std::string& name, std::size_t stack_bytes, std::function<void()> body) {
    auto thread = spawn(name, stack_bytes, std::move(body));
    if (!thread) return thread.err();
    // Waits without limit, so the body may refer to the caller's local variables.
    WaitForSingleObject(*thread, INFINITE);
    CloseHandle(*thread);
    return success();
}

std::string current_thread_name() {
    wchar_t* description = nullptr;
    if (FAILED(GetThreadDescription(GetCurrentThread(), &description))) return {};
    // A null description reads as an empty name.
    std::string name = win::narrow(description ? description : L"");
    LocalFree(description);
    return name;
}

}  // namespace shell
