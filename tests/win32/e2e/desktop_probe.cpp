// What the end-to-end run needs from inside Wine, one request a run:
//   desktop_probe exists CLASS          exit 0 when a window of class CLASS exists
//   desktop_probe command CLASS ID      posts WM_COMMAND ID (a menu item) to it
//   desktop_probe close CLASS TITLE     posts WM_CLOSE (the title bar's close button)
//   desktop_probe window CLASS TITLE    prints "visible=0|1 iconic=0|1 foreground=0|1"
//   desktop_probe terminate CLASS       ends the process that owns the window
//                                       with TerminateProcess, as Task Manager does
//   desktop_probe balloons              prints the text of every balloon shown
//   desktop_probe endsession CLASS      the end of the session (below)
//   desktop_probe callsessionoff CLASS  asks whether the session may end, then
//                                       says that the end was called off
//   desktop_probe boxtext TITLE         prints the text of the message box TITLE
//   desktop_probe unseal FILE           prints FILE opened with the current
//                                       user's protection (DPAPI)
//   desktop_probe hold FILE MS          opens FILE without sharing, as a
//                                       scanner or a backup tool does, prints
//                                       "held", keeps it MS milliseconds
// Exit status 1 when the window is not there, 2 for a failed request.

#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/protection/dpapi_protection.hpp"

namespace {

void print_utf8(const std::wstring& text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    std::fwrite(out.data(), 1, out.size(), stdout);
}

HWND find(const wchar_t* window_class, const wchar_t* title = nullptr) {
    return FindWindowW(window_class, title);
}

int terminate(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) return 2;
    const bool ended = TerminateProcess(process, 1) && WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended ? 0 : 2;
}

// The end of the desktop session as Windows delivers it to one program:
// WM_QUERYENDSESSION, then WM_ENDSESSION, whose return ends the process.
int end_session(HWND hwnd) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer))
        return 2;
    if (!answer) return 3;
    SendMessageTimeoutW(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &answer);
    return terminate(hwnd) == 0 || !IsWindow(hwnd) ? 0 : 2;
}

// Another program refused, or the user called the restart off: Windows asks,
// then says that the session goes on.
int call_session_off(HWND hwnd) {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(hwnd, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer)) return 2;
    if (!answer) return 3;
    return SendMessageTimeoutW(hwnd, WM_ENDSESSION, FALSE, 0, SMTO_NORMAL, 30000, &answer) ? 0 : 2;
}

// A balloon is a tooltip window of the notification area's process: the
// tooltip copies its one tool's text into that process's memory, where
// this program reads it.
std::wstring balloon_text(HWND balloon) {
    DWORD pid = 0;
    GetWindowThreadProcessId(balloon, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!process) return {};
    struct Remote {
        TTTOOLINFOW tool;
        wchar_t text[512];
    };
    auto* remote = static_cast<Remote*>(
        VirtualAllocEx(process, nullptr, sizeof(Remote), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    Remote local{};
    local.tool.cbSize = sizeof local.tool;
    local.tool.lpszText = remote->text;
    WriteProcessMemory(process, remote, &local, sizeof local, nullptr);
    SendMessageW(balloon, TTM_ENUMTOOLSW, 0, LPARAM(&remote->tool));
    ReadProcessMemory(process, remote, &local, sizeof local, nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    local.text[511] = 0;
    return local.text;
}

BOOL CALLBACK print_balloon(HWND hwnd, LPARAM) {
    wchar_t class_name[64] = {};
    GetClassNameW(hwnd, class_name, 64);
    if (std::wstring(class_name) != TOOLTIPS_CLASSW || !IsWindowVisible(hwnd)) return TRUE;
    if (!(GetWindowLongW(hwnd, GWL_STYLE) & TTS_BALLOON)) return TRUE;
    print_utf8(balloon_text(hwnd));
    std::fputc('\n', stdout);
    return TRUE;
}

int unseal(const wchar_t* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 2;
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto plain = shell::make_dpapi_protection()->unprotect(bytes.str());
    if (!plain) {
        std::fprintf(stderr, "%s\n", plain.error().c_str());
        return 2;
    }
    std::fwrite(plain->data(), 1, plain->size(), stdout);
    return 0;
}

int hold(const wchar_t* path, DWORD milliseconds) {
    HANDLE file = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    Sleep(milliseconds);
    CloseHandle(file);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring verb = argc > 1 ? argv[1] : L"";
    if (verb == L"exists" && argc == 3) return find(argv[2]) ? 0 : 1;
    if (verb == L"command" && argc == 4) {
        HWND hwnd = find(argv[2]);
        if (!hwnd) return 1;
        return PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(_wtoi(argv[3]), 0), 0) ? 0 : 2;
    }
    if (verb == L"close" && argc == 4) {
        HWND hwnd = find(argv[2], argv[3]);
        if (!hwnd) return 1;
        return PostMessageW(hwnd, WM_CLOSE, 0, 0) ? 0 : 2;
    }
    if (verb == L"window" && argc == 4) {
        HWND hwnd = find(argv[2], argv[3]);
        if (!hwnd) return 1;
        std::printf("visible=%d iconic=%d foreground=%d\n", IsWindowVisible(hwnd) ? 1 : 0,
                    IsIconic(hwnd) ? 1 : 0, GetForegroundWindow() == hwnd ? 1 : 0);
        return 0;
    }
    if (verb == L"terminate" && argc == 3) {
        HWND hwnd = find(argv[2]);
        return hwnd ? terminate(hwnd) : 1;
    }
    if (verb == L"endsession" && argc == 3) {
        HWND hwnd = find(argv[2]);
        return hwnd ? end_session(hwnd) : 1;
    }
    if (verb == L"callsessionoff" && argc == 3) {
        HWND hwnd = find(argv[2]);
        return hwnd ? call_session_off(hwnd) : 1;
    }
    if (verb == L"boxtext" && argc == 3) {
        HWND box = find(L"#32770", argv[2]);
        if (!box) return 1;
        wchar_t text[2048] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 2048);
        print_utf8(text);
        return 0;
    }
    if (verb == L"balloons" && argc == 2) {
        EnumWindows(print_balloon, 0);
        return 0;
    }
    if (verb == L"unseal" && argc == 3) return unseal(argv[2]);
    if (verb == L"hold" && argc == 4) return hold(argv[2], DWORD(_wtoi(argv[3])));
    std::fputs(
        "usage: desktop_probe "
        "exists|command|close|window|terminate|endsession|callsessionoff|boxtext|balloons|"
        "unseal|hold ...\n",
        stderr);
    return 2;
}
