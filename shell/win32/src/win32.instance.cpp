// Single instance: a named mutex in the user's session marks the running
// copy; a second launch finds its dispatcher window and hands its arguments
// over with WM_COPYDATA.

#include <windows.h>

#include <chrono>
#include <thread>

#include "shell/os.hpp"
#include "win32.backend.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

// "Local\" keeps the name inside the user's session.
std::wstring mutex_name(const std::string& identifier) {
    return L"Local\\" + widen(identifier) + L".instance";
}

// The running copy may hold the name and not have its window yet.
constexpr auto find_window_for = std::chrono::seconds(10);
constexpr auto find_window_wait = std::chrono::milliseconds(50);
constexpr UINT send_timeout_ms = 10000;

HWND find_running_copy(const std::string& identifier) {
    const std::wstring name = widen(identifier);
    const auto deadline = std::chrono::steady_clock::now() + find_window_for;
    for (;;) {
        if (HWND hwnd = FindWindowExW(HWND_MESSAGE, nullptr, dispatcher_class, name.c_str())) return hwnd;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(find_window_wait);
    }
}

std::string current_directory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring dir(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, dir.data());
    dir.resize(length);
    return narrow(dir);
}

}  // namespace

bool claim_instance(const std::string& identifier, HANDLE& mutex) {
    const std::wstring name = mutex_name(identifier);
    HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!handle) return true;  // no way to tell: run rather than refuse
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return false;
    }
    mutex = handle;
    return true;
}

void release_instance(HANDLE& mutex) {
    if (mutex) CloseHandle(mutex);
    mutex = nullptr;
}

// NUL-separated UTF-8: the working directory, then every argument.
std::string encode_hand_over(const std::vector<std::string>& args, const std::string& cwd) {
    std::string out = cwd;
    for (auto& a : args) {
        out += '\0';
        out += a;
    }
    return out;
}

bool decode_hand_over(std::string_view payload, std::vector<std::string>& args, std::string& cwd) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = payload.find('\0', start);
        parts.emplace_back(payload.substr(start, end == std::string_view::npos ? payload.npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (parts.empty()) return false;
    cwd = parts.front();
    args.assign(parts.begin() + 1, parts.end());
    return true;
}

bool hand_to_running_copy(const std::string& identifier, const std::vector<std::string>& args) {
    HWND running = find_running_copy(identifier);
    if (!running) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(running, &pid);
    // Only the foreground process may hand the foreground on.
    if (pid) AllowSetForegroundWindow(pid);
    const std::string payload = encode_hand_over(args, current_directory());
    COPYDATASTRUCT data{};
    data.dwData = hand_over_tag;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<char*>(payload.data());
    DWORD_PTR answer = 0;
    const LRESULT sent = SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                             SMTO_ABORTIFHUNG, send_timeout_ms, &answer);
    return sent != 0 && answer == TRUE;
}

std::vector<std::string> own_arguments() {
    std::vector<std::string> args = os::command_line_arguments();
    if (args.empty()) args.push_back("fotoloom");
    return args;
}

}  // namespace shell::win32
