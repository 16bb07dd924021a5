// The executable on a machine without the WebView2 runtime (Wine has none):
// it tells the user in a box, writes one line to standard error and ends
// with a non-zero status once the box is closed.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "loop_fixture.hpp"
#include "win32.text.hpp"

namespace shell::win32 {
namespace {

using test::eventually;

// The build gives the program's path as the build system spells it.
std::wstring program_path() {
    std::wstring path = widen(FOTOLOOM_EXE);
    if (path.starts_with(L"/")) path = L"Z:" + path;
    return path;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NoWebViewRuntime, ExecutableShowsItsBoxAndEndsWithAFailureStatus) {
    const auto err_path = std::filesystem::temp_directory_path() / L"fotoloom-no-runtime.err";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = err;
    si.hStdOutput = err;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = L"\"" + program_path() + L"\"";
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        << narrow(line);
    CloseHandle(err);

    HWND box = nullptr;
    const bool found =
        eventually([&] { return (box = test::find_window(L"#32770", L"Fotoloom")) != nullptr; },
                   std::chrono::seconds(60));
    if (found) {
        wchar_t text[1024] = {};
        GetDlgItemTextW(box, 0xFFFF, text, 1024);
        const std::string shown = narrow(text);
        EXPECT_NE(shown.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << shown;
        EXPECT_NE(shown.find("https://developer.microsoft.com/microsoft-edge/webview2/"), std::string::npos)
            << shown;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    const DWORD waited = WaitForSingleObject(pi.hProcess, 60000);
    DWORD status = 0;
    GetExitCodeProcess(pi.hProcess, &status);
    if (waited != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    ASSERT_TRUE(found) << "no box titled Fotoloom";
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the program did not end after its box was closed";
    EXPECT_NE(status, 0u);
    std::string errors = read_all(err_path);
    // One line, whatever line ending the C runtime writes.
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
    EXPECT_EQ(errors.find('\n'), std::string::npos) << errors;
    EXPECT_TRUE(
        errors.starts_with("Failed to setup app: the Microsoft Edge WebView2 Runtime is not installed"))
        << errors;
}

}  // namespace
}  // namespace shell::win32
