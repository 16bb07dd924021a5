// Starts a program the way the updater hands over to an installer: one
// ShellExecute "open" with the parameter string passed verbatim (taken from
// FOTOLOOM_LAUNCH_PARAMS, so that nothing re-quotes it on the way), then
// waits for the program and exits with its exit code.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
    (void)instance;
    (void)previous;
    (void)command_line;
    (void)show;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    static wchar_t params[32768];
    if (!argv || argc != 2) return 100;
    if (!GetEnvironmentVariableW(L"FOTOLOOM_LAUNCH_PARAMS", params, 32768)) params[0] = 0;
    SHELLEXECUTEINFOW info = {0};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    info.lpFile = argv[1];
    info.lpParameters = params;
    info.nShow = SW_SHOW;
    if (!ShellExecuteExW(&info) || !info.hProcess) return 101;
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 102;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    LocalFree(argv);
    return (int)code;
}
