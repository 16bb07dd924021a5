// The installers write, under Software\<identifier> of the machine (an
// installation for all users) or of the user, the folder they installed
// into ("InstallLocation") and their kind ("InstalledBy").
#include <windows.h>

#include <system_error>

#include "shell/installation.hpp"
#include "windows.text.hpp"

namespace shell {

namespace {

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
    // The 64-bit view, where the x64 packages write.
    DWORD size = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), name, flags, nullptr, text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

// Whether the two name one folder: spelling, case, a closing separator and
// short names aside.
bool same_folder(std::filesystem::path a, const std::filesystem::path& b) {
    // Windows Installer writes a folder with its closing separator.
    if (!a.has_filename() && a.has_relative_path()) a = a.parent_path();
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

std::optional<Installation> record_of(HKEY root, const std::string& identifier,
                                      const std::filesystem::path& program_folder) {
    const std::wstring key = L"Software\\" + win::widen(identifier);
    auto location = registry_text(root, key, L"InstallLocation");
    auto kind = registry_text(root, key, L"InstalledBy");
    if (!location || !kind || kind->empty() || !same_folder(*location, program_folder)) return std::nullopt;
    return Installation{win::narrow(*kind), root == HKEY_LOCAL_MACHINE};
}

}  // namespace

std::optional<Installation> recorded_installation(const std::string& identifier,
                                                  const std::filesystem::path& program_folder) {
    if (auto machine = record_of(HKEY_LOCAL_MACHINE, identifier, program_folder)) return machine;
    return record_of(HKEY_CURRENT_USER, identifier, program_folder);
}

std::optional<Installation> recorded_installation(const std::string& identifier) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return recorded_installation(identifier, std::filesystem::path(path).parent_path());
}

}  // namespace shell
