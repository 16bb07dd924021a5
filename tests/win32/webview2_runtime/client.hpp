#pragma once
// The stand-in runtime as an in-process suite drives it: the same
// WebView2Loader.dll that the adapter loads from beside the executable,
// and its command function (control.hpp lists the commands).

#include <objbase.h>
#include <windows.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace webview2_standin {

class Client {
public:
    // Loads the DLL beside the running executable (the module the adapter
    // loads too).
    static Client& get() {
        static Client client;
        return client;
    }

    // The reply of one command; an "error: ..." reply as it is.
    std::string command(const std::string& line) {
        char* reply = command_(line.c_str());
        std::string out = reply ? reply : "";
        CoTaskMemFree(reply);
        return out;
    }

    // Every line logged so far, or those starting with `prefix`.
    std::vector<std::string> log(const std::string& prefix = {}) {
        std::vector<std::string> out;
        std::istringstream in(command("log"));
        for (std::string line; std::getline(in, line);)
            if (line.starts_with(prefix)) out.push_back(line);
        return out;
    }

private:
    using Command = char*(__stdcall*)(const char*);

    Client() {
        std::wstring exe(MAX_PATH, L'\0');
        exe.resize(GetModuleFileNameW(nullptr, exe.data(), DWORD(exe.size())));
        const auto dll = std::filesystem::path(exe).parent_path() / L"WebView2Loader.dll";
        HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module)
            command_ = reinterpret_cast<Command>(
                reinterpret_cast<void*>(GetProcAddress(module, "WebView2StandInCommand")));
        if (!command_) throw std::runtime_error("no stand-in WebView2Loader.dll beside the suite");
    }

    Command command_ = nullptr;
};

}  // namespace webview2_standin
