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

// The executable's own manifest, as the loader reads it.
std::string manifest_of(const std::wstring& program) {
    HMODULE image =
        LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!image) return {};
    std::string text;
    if (HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        if (HGLOBAL loaded = LoadResource(image, found))
            text.assign(static_cast<const char*>(LockResource(loaded)), SizeofResource(image, found));
    }
    FreeLibrary(image);
    return text;
}

// Folders deep in a profile, or a Downloads folder redirected deep into a
// share, give paths past MAX_PATH, which the system takes only from a
// program that says it can.
TEST(Manifest, DeclaresLongPathsDpiAwarenessAndTheCommonControls) {
    const std::string manifest = manifest_of(program_path());
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    EXPECT_NE(
        manifest.find("<longPathAware "
                      "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"),
        std::string::npos)
        << manifest;
    EXPECT_NE(manifest.find("PerMonitorV2"), std::string::npos);
    EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string::npos);
}

}  // namespace
}  // namespace shell::win32
