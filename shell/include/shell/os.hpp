#pragma once
// Small operating-system services that portable code needs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::os {

unsigned long process_id();

// Paths from and to UTF-8 text. A path built from a plain std::string takes
// the system's narrow code page on Windows, which is not UTF-8.
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct WriteOptions {
    bool private_to_user = false;  // readable and writable by the user only
    bool flush = true;             // on disk before returning
};

// Creates or truncates `path` and writes all of `bytes`. The error is the
// system's own text.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, WriteOptions options = {});

// Reads a whole file; the error is the system's own text.
Result<std::string> read_file(const std::filesystem::path& path);

// Moves `from` over `to` in one step: `to` is either the old file or the new
// one, never anything between. A reader holding `to` open does not make it
// fail. The error is the system's own text.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Marks a file as a program the user may run.
Result<void> make_executable(const std::filesystem::path& path);

// The value of an environment variable, when it is set.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace shell::os
