// A stand-in for the application in installer tests: appends one record
// of how it was started (its version and each argument) to the file named
// by FOTOLOOM_STANDIN_LOG, then signals that it has started as the
// application does once its window and tray are up (the event
// "Local\<identifier>.started.<process id>", when an installer waits for
// it) and exits 0. With "--linger=MS" it keeps running that many
// milliseconds longer and records its exit, as a copy that is still closing
// when the installer starts; with "--stay" it keeps running for two
// minutes, as a copy the installer has to end; with "--hold=PATH" it keeps
// that file open, sharing nothing, while it runs. With "--tray" it runs as
// the application does until it is asked to quit (WM_CLOSE to its
// dispatcher window, at most two minutes), records "quit", then takes the
// "--linger" time for its save and records its exit. With "--old-tray" it
// does the same as a released copy that has no dispatcher handler: only
// its tray's Quit command (WM_COMMAND TRAY_QUIT to its tray window) asks it
// to quit. With "--quit-running"
// it does what the application does with it (shell/win32), with a shorter
// grace: asks the copies of its own program file to quit and ends those
// still running after it.
//
// Built with STANDIN_START_FAILS it records its start and exits with
// status 3 without signalling (a release that cannot start); with
// STANDIN_START_SILENT it records its start and runs two minutes without
// signalling (a release that hangs at start).
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
// clang-format on
#include <stdio.h>
#include <wchar.h>

#ifdef STANDIN_UPDATE_SETTINGS
// The record a real build keeps for the release pipeline to read back.
__attribute__((used)) static const char update_settings[] = STANDIN_UPDATE_SETTINGS;
#endif

#ifdef STANDIN_START_FAILS
static const int start_fails = 1;
#else
static const int start_fails = 0;
#endif
#ifdef STANDIN_START_SILENT
static const int start_silent = 1;
#else
static const int start_silent = 0;
#endif

static void write_utf8(HANDLE file, const wchar_t* text) {
    char buffer[4096];
    int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
    DWORD written = 0;
    if (n > 1) WriteFile(file, buffer, (DWORD)(n - 1), &written, NULL);
}

static void append_line(const wchar_t* path, const wchar_t* head, const wchar_t* text) {
    HANDLE log = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE) return;
    write_utf8(log, head);
    write_utf8(log, text);
    write_utf8(log, L"\n");
    CloseHandle(log);
}

// The place of Quit in the tray menu of every released copy: Show, -,
// Start Minimised, -, Refresh, -, Check for Updates, Version, Quit.
#define TRAY_QUIT 9

static LRESULT CALLBACK dispatcher_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

static LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COMMAND && LOWORD(wparam) == TRAY_QUIT) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The application's message-only window, as shell/win32 names it, or for
// an old copy its tray window alone; 1 once asked to quit, 0 when the two
// minutes are over first.
static int run_until_asked(int old) {
    WNDCLASSEXW wc = {0};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = old ? tray_proc : dispatcher_proc;
    wc.hInstance = GetModuleHandleW(NULL);
    wc.lpszClassName = old ? L"FotoloomShellTray" : L"FotoloomShellDispatcher";
    RegisterClassExW(&wc);
    HWND hwnd = old ? CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, NULL,
                                      NULL, wc.hInstance, NULL)
                    : CreateWindowExW(0, wc.lpszClassName, STANDIN_IDENTIFIER, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      NULL, wc.hInstance, NULL);
    if (!hwnd) return 0;
    SetTimer(hwnd, 1, 120000, NULL);
    MSG msg;
    int asked = 1;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (msg.message == WM_TIMER) {
            asked = 0;
            break;
        }
        DispatchMessageW(&msg);
    }
    DestroyWindow(hwnd);
    return asked;
}

#define MAX_COPIES 16
#define QUIT_GRACE_MS 5000

// The running processes of this program file, other than this one.
static int copies_of_self(HANDLE* copies) {
    wchar_t self[MAX_PATH], image[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry = {0};
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more && n < MAX_COPIES;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE,
                                     FALSE, entry.th32ProcessID);
        if (!process) continue;
        DWORD size = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, image, &size) && _wcsicmp(image, self) == 0)
            copies[n++] = process;
        else
            CloseHandle(process);
    }
    CloseHandle(snapshot);
    return n;
}

static void quit_running_copies(void) {
    HANDLE copies[MAX_COPIES];
    const int n = copies_of_self(copies);
    DWORD status = WAIT_TIMEOUT;
    for (DWORD waited = 0; n > 0 && waited < QUIT_GRACE_MS && status == WAIT_TIMEOUT; waited += 500) {
        HWND window = NULL;
        while (
            (window = FindWindowExW(HWND_MESSAGE, window, L"FotoloomShellDispatcher", STANDIN_IDENTIFIER))) {
            DWORD id = 0;
            GetWindowThreadProcessId(window, &id);
            for (int i = 0; i < n; ++i)
                if (GetProcessId(copies[i]) == id) PostMessageW(window, WM_CLOSE, 0, 0);
        }
        status = WaitForMultipleObjects((DWORD)n, copies, TRUE, 500);
    }
    for (int i = 0; i < n; ++i) {
        if (WaitForSingleObject(copies[i], 0) == WAIT_TIMEOUT) TerminateProcess(copies[i], 1);
        WaitForSingleObject(copies[i], 10000);
        CloseHandle(copies[i]);
    }
}

static void signal_started(void) {
    wchar_t name[256];
    swprintf(name, 256, L"Local\\%ls.started.%lu", STANDIN_IDENTIFIER, GetCurrentProcessId());
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    if (!event) return;
    SetEvent(event);
    CloseHandle(event);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    wchar_t log_path[MAX_PATH];
    if (!argv || !GetEnvironmentVariableW(L"FOTOLOOM_STANDIN_LOG", log_path, MAX_PATH)) return 2;
    HANDLE log = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (log == INVALID_HANDLE_VALUE) return 3;
    DWORD linger = 0;
    int tray = 0;
    int old_tray = 0;
    int quit_running = 0;
    HANDLE held = INVALID_HANDLE_VALUE;
    write_utf8(log, L"run " STANDIN_VERSION L"\n");
    for (int i = 1; i < argc; ++i) {
        write_utf8(log, L"arg ");
        write_utf8(log, argv[i]);
        write_utf8(log, L"\n");
        if (lstrcmpW(argv[i], L"--stay") == 0) linger = 120000;
        if (lstrcmpW(argv[i], L"--tray") == 0) tray = 1;
        if (lstrcmpW(argv[i], L"--old-tray") == 0) tray = old_tray = 1;
        if (lstrcmpW(argv[i], L"--quit-running") == 0) quit_running = 1;
        if (wcsncmp(argv[i], L"--linger=", 9) == 0) linger = (DWORD)_wtoi(argv[i] + 9);
        if (wcsncmp(argv[i], L"--hold=", 7) == 0)
            held =
                CreateFileW(argv[i] + 7, GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    }
    write_utf8(log, held == INVALID_HANDLE_VALUE ? L"end\n" : L"holding\nend\n");
    CloseHandle(log);
    LocalFree(argv);
    if (start_fails) return 3;
    if (start_silent) {
        Sleep(120000);
        return 0;
    }
    if (quit_running) {
        quit_running_copies();
        return 0;
    }
    signal_started();
    if (tray && run_until_asked(old_tray)) append_line(log_path, L"quit ", STANDIN_VERSION);
    if (linger || tray) {
        Sleep(linger);
        append_line(log_path, L"exit ", STANDIN_VERSION);
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    return 0;
}
