/*
 * Deletes a leftover zero-byte file and reports no failure to the caller.
 */
#include "win32.claim.hpp"

namespace shell::win32 {

void drop_empty_claim(const std::filesystem::path& path) {
    std::error_code ec;
    // A failed size query yields the largest value, not 0, so the file stays.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec)
        std::filesystem::remove(path, ec);
}

}  // namespace shell::win32
