// The WebView2 loader, loaded at run time from the executable's folder
// (mingw cannot link the SDK's static loader), and the runtime check.

#include <cstdio>

#include "win32.content.hpp"
#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

std::filesystem::path executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return std::filesystem::path(path).parent_path();
}

// Loaded once, from beside the executable only, never from the search path.
Result<HMODULE> loader() {
    static const Result<HMODULE> module = []() -> Result<HMODULE> {
        const auto path = executable_folder() / L"WebView2Loader.dll";
        HMODULE handle = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!handle) return error("WebView2Loader.dll: " + system_error_text(GetLastError()));
        return handle;
    }();
    return module;
}

Result<void*> entry(const char* name) {
    auto module = loader();
    if (!module) return module.err();
    FARPROC proc = GetProcAddress(*module, name);
    if (!proc) return error(std::string("WebView2Loader.dll: no ") + name);
    return reinterpret_cast<void*>(proc);
}

}  // namespace

Result<void*> environment_factory() { return entry("CreateCoreWebView2EnvironmentWithOptions"); }

Result<void> check_web_runtime() {
    auto proc = entry("GetAvailableCoreWebView2BrowserVersionString");
    if (!proc) return proc.err();
    auto version_of = reinterpret_cast<BrowserVersion>(*proc);
    LPWSTR version = nullptr;
    const HRESULT hr = version_of(nullptr, &version);
    const std::string text = take_string(version);
    if (FAILED(hr)) return error(hresult_text(hr));
    if (text.empty()) return error("no installed version found");
    return success();
}

}  // namespace shell::win32
