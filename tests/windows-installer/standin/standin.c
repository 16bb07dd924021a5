// A stand-in for the application in installer tests: appends one record
// of how it was started (its version and each argument) to the file named
// by FOTOLOOM_STANDIN_LOG, then exits 0. With "--linger=MS" it keeps running
// that many milliseconds longer and records its exit, as a copy that is
// still closing when the installer starts; with "--stay" it keeps running
// for two minutes, as a copy the installer has to end.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <wchar.h>

#ifdef STANDIN_UPDATE_SETTINGS
// The record a real build keeps for the release pipeline to read back.
__attribute__((used)) static const char update_settings[] = STANDIN_UPDATE_SETTINGS;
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
    write_utf8(log, L"run " STANDIN_VERSION L"\n");
    for (int i = 1; i < argc; ++i) {
        write_utf8(log, L"arg ");
        write_utf8(log, argv[i]);
        write_utf8(log, L"\n");
        if (lstrcmpW(argv[i], L"--stay") == 0) linger = 120000;
        if (wcsncmp(argv[i], L"--linger=", 9) == 0) linger = (DWORD)_wtoi(argv[i] + 9);
    }
    write_utf8(log, L"end\n");
    CloseHandle(log);
    LocalFree(argv);
    if (linger) {
        Sleep(linger);
        append_line(log_path, L"exit ", STANDIN_VERSION);
    }
    return 0;
}
