#pragma once
// Small operating-system services that portable code needs.

#include <filesystem>
#include <functional>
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

// Marks a file as a program the user may run.
Result<void> make_executable(const std::filesystem::path& path);

// The value of an environment variable, when it is set.
std::optional<std::string> environment_variable(const std::string& name);

// Runs `body` on the calling thread with the C library's character handling
// set to UTF-8, whatever the process's locale (the C locale included), so
// that libraries converting names through it (libarchive's entry names) read
// and write UTF-8. Other threads are not affected. Where names are UTF-8 or
// UTF-16 anyway (a UTF-8 locale; Windows, whose libarchive converts to
// UTF-16 itself), this just runs `body`.
void with_utf8_names(const std::function<void()>& body);

}  // namespace shell::os
