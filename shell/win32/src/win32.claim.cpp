/*
 * The file system decides who gets a name: a claim leaves an empty file behind, and dropping it
 * deletes that file only while it is still empty.
 */
#include "win32.claim.hpp"

#include <windows.h>

#include "win32.text.hpp"

namespace shell::win32 {

Result<Claim> claim_file(const std::filesystem::path& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return Claim::taken;
        return error(system_error_text(code));
    }
    CloseHandle(file);
    return Claim::claimed;
}

void drop_empty_claim(const std::filesystem::path& path) {
    std::error_code ec;
    // When the size cannot be read, file_size gives the largest value, not 0, so the file stays.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec)
        std::filesystem::remove(path, ec);
}

}  // namespace shell::win32
