#pragma once
// Where the cookie file lives, how it is read and how a new one replaces it.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "shell/app.hpp"

namespace fotoloom::cookies {

// The per-user application data folder joined with "cookies.json".
shell::Result<std::filesystem::path> cookie_file_path(const shell::App& app);

// The file's bytes; `NoCookieFile` when there is none; `UnreadableCookieFile`
// when it is there but cannot be read now (held by another program, a read
// error), which is not the same as having no cookies.
struct NoCookieFile {};
struct UnreadableCookieFile {
    std::string error;  // the system's own text
};
using CookieFileRead = std::variant<std::string, NoCookieFile, UnreadableCookieFile>;
CookieFileRead read_cookie_file(const std::filesystem::path& cookie_file);

// Makes the folder and replaces the file whole with `bytes` (user-only).
// The errors are "mkdir: ...", "write tmp: ..." and "rename: ...".
shell::Result<void> write_cookie_file(const std::filesystem::path& cookie_file, std::string_view bytes);

}  // namespace fotoloom::cookies
