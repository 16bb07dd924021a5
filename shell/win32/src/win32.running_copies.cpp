// Running copies of a program file, asked to quit before an installer
// replaces it. The request reaches each copy's dispatcher window, which
// hands it to the application's own way out (its save included); only a
// copy that does not end within the grace period is ended.

#include <windows.h>
// After windows.h:
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

#include "shell/win32/backend.hpp"
#include "win32.backend.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

// How often the request is repeated: a copy still starting has no
// dispatcher window yet the first time.
constexpr DWORD ask_every_ms = 500;
// How long an ended copy may take to go.
constexpr DWORD ended_wait_ms = 10000;

std::wstring image_path(HANDLE process) {
    std::wstring path(32768, L'\0');
    DWORD size = DWORD(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
    path.resize(size);
    return path;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
    return !a.empty() &&
           CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The processes running `program`, other than this one.
std::vector<HANDLE> copies_of(const std::wstring& program) {
    std::vector<HANDLE> copies;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return copies;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE,
                                     FALSE, entry.th32ProcessID);
        if (!process) continue;
        if (same_path(image_path(process), program))
            copies.push_back(process);
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return copies;
}

// WM_CLOSE to the dispatcher windows of `copies`; a copy of another program
// file may hold a window of the same name, and is left alone.
void ask_to_quit(const std::string& identifier, const std::vector<HANDLE>& copies) {
    std::vector<DWORD> ids;
    for (HANDLE copy : copies) ids.push_back(GetProcessId(copy));
    const std::wstring name = widen(identifier);
    HWND window = nullptr;
    while ((window = FindWindowExW(HWND_MESSAGE, window, dispatcher_class, name.c_str()))) {
        DWORD id = 0;
        GetWindowThreadProcessId(window, &id);
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) PostMessageW(window, WM_CLOSE, 0, 0);
    }
}

bool all_ended(const std::vector<HANDLE>& copies, DWORD wait_ms) {
    const ULONGLONG deadline = GetTickCount64() + wait_ms;
    for (HANDLE copy : copies) {
        const ULONGLONG now = GetTickCount64();
        const DWORD left = now < deadline ? DWORD(deadline - now) : 0;
        if (WaitForSingleObject(copy, left) != WAIT_OBJECT_0) return false;
    }
    return true;
}

bool quit_within(const std::string& identifier, const std::vector<HANDLE>& copies,
                 std::chrono::milliseconds grace) {
    const ULONGLONG deadline = GetTickCount64() + ULONGLONG(grace.count());
    for (;;) {
        ask_to_quit(identifier, copies);
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return all_ended(copies, 0);
        if (all_ended(copies, DWORD(std::min<ULONGLONG>(ask_every_ms, deadline - now)))) return true;
    }
}

}  // namespace

int quit_running_copies(const std::filesystem::path& program, const std::string& identifier,
                        std::chrono::milliseconds grace) {
    const std::vector<HANDLE> copies = copies_of(program.wstring());
    int status = 0;
    if (!quit_within(identifier, copies, grace)) {
        std::fprintf(stderr, "[shell] a running copy did not quit within %lld ms: ended\n",
                     static_cast<long long>(grace.count()));
        for (HANDLE copy : copies)
            if (WaitForSingleObject(copy, 0) == WAIT_TIMEOUT) TerminateProcess(copy, 1);
        if (!all_ended(copies, ended_wait_ms)) status = 1;
    }
    for (HANDLE copy : copies) CloseHandle(copy);
    return status;
}

}  // namespace shell::win32
