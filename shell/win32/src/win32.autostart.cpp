// Start at login: a value named after the product under the user's Run key,
// holding the quoted executable path (and any arguments).

#include "win32.backend.hpp"
#include "win32.text.hpp"

namespace shell::win32 {

namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// One argument quoted for CommandLineToArgvW: backslashes are doubled only
// before a quote or the closing quote.
std::wstring quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += c;
        backslashes = 0;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// The executable path is always quoted: Windows reads an unquoted path with
// spaces as a program name and arguments.
std::wstring command(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::wstring out = L"\"" + program.wstring() + L"\"";
    for (auto& a : args) out += L" " + quoted(widen(a));
    return out;
}

Result<HKEY> open_run_key(REGSAM access) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, access, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return error("Run key: " + system_error_text(DWORD(status)));
    return key;
}

}  // namespace

// One RegSetValueExW replaces the value whole.
Result<void> Win32Backend::autostart_enable(const std::vector<std::string>& args) {
    auto key = open_run_key(KEY_SET_VALUE);
    if (!key) return key.err();
    const std::wstring name = widen(config_.product_name);
    const std::wstring value = command(executable_path(), args);
    const LSTATUS status =
        RegSetValueExW(*key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(*key);
    if (status != ERROR_SUCCESS) return error("write Run value: " + system_error_text(DWORD(status)));
    return success();
}

Result<void> Win32Backend::autostart_disable() {
    auto key = open_run_key(KEY_SET_VALUE);
    if (!key) return key.err();
    const LSTATUS status = RegDeleteValueW(*key, widen(config_.product_name).c_str());
    RegCloseKey(*key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return error("remove Run value: " + system_error_text(DWORD(status)));
    return success();
}

bool Win32Backend::autostart_enabled() {
    const std::wstring name = widen(config_.product_name);
    return RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

}  // namespace shell::win32
