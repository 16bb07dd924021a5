// The adapter chooses every download's path itself, and nothing in
// WebView2's reference says the runtime still marks a file the host
// placed; a mark already there is kept as it is.

#include "win32.web_mark.hpp"

#include <windows.h>

#include <string_view>

namespace shell::win32 {

namespace {

// What may travel with the file: a token in a query or a password in the
// address stays behind.
std::string bare_address(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto authority = scheme_end + 3;
    const auto path = url.find('/', authority);
    const auto at = url.substr(0, path).rfind('@');
    if (at == std::string_view::npos || at < authority) return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(at + 1));
}

}  // namespace

std::string web_mark_text(const std::string& referrer, const std::string& host) {
    std::string text = "[ZoneTransfer]\r\nZoneId=3\r\n";
    if (!referrer.empty()) text += "ReferrerUrl=" + bare_address(referrer) + "\r\n";
    if (!host.empty()) text += "HostUrl=" + bare_address(host) + "\r\n";
    return text;
}

Result<void> mark_as_from_the_web(const std::filesystem::path& file, const std::string& referrer,
                                  const std::string& host) {
    const std::wstring stream = file.wstring() + L":Zone.Identifier";
    HANDLE h =
        CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        if (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS) return success();
        return error("write Zone.Identifier: error " + std::to_string(why));
    }
    const std::string text = web_mark_text(referrer, host);
    DWORD written = 0;
    const BOOL ok = WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(h);
    if (!ok || written != text.size()) return error("write Zone.Identifier: short write");
    return success();
}

}  // namespace shell::win32
