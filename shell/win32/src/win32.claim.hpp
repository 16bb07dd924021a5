#pragma once
// The exclusive claim of a download's destination.

#include <filesystem>

#include "shell/result.hpp"

namespace shell::win32 {

enum class Claim { claimed, taken };

// Creates `path` as an empty file only when no entry of that name exists,
// in one step, so two downloads never get the same name. `taken` when the
// name exists; an error for any other failure (the system's words).
Result<Claim> claim_file(const std::filesystem::path& path);

// Removes `path` when it is still the empty file a claim made.
void drop_empty_claim(const std::filesystem::path& path);

}  // namespace shell::win32
