#pragma once
// Text at the Windows API boundary: the shell speaks UTF-8, Windows UTF-16.

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace shell::win32 {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// Paths built from and read back as UTF-8, whatever the ANSI code page.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string utf8_of(const std::filesystem::path& path);

// The system's own words for an error code, on one line.
std::string system_error_text(DWORD code);
std::string hresult_text(HRESULT hr);

}  // namespace shell::win32
