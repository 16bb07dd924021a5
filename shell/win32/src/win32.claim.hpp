#pragma once
// What is left of a download's claim when the download ends without it.

#include <filesystem>

namespace shell::win32 {

// Removes `path` when it is still the empty file a claim made.
void drop_empty_claim(const std::filesystem::path& path);

}  // namespace shell::win32
