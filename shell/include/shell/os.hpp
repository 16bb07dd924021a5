#pragma once
// Small operating-system services that portable code needs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell::os {

unsigned long process_id();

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
