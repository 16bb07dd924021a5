/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into one-line UTF-8
 * messages. Both converters call the system twice, first to measure and then to fill. hresult_text
 * builds on system_error_text, which passes the system's wide message through narrow.
 */
#include "win32.text.hpp"

#include <cstdio>

namespace shell::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The explicit length means the view needs no terminator and none is counted; a zero length
    // would fail, hence the early return.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), int(utf16.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string system_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // Inserts are ignored because no arguments are passed for placeholders such as %1.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? narrow({buffer, length}) : "error " + std::to_string(code);
    LocalFree(buffer);
    // Trimmed before the loop below, which would otherwise turn the final line break into trailing
    // spaces.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string hresult_text(HRESULT hr) {
    // Ten characters and the terminator, as in 0x80004005, fit.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return system_error_text(static_cast<DWORD>(hr)) + " (" + code + ")";
}

}  // namespace shell::win32
