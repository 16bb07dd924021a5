// Where the cookie file lives and how a new one replaces it.
#include "fotoloom/cookies/cookie_file.hpp"

#include <system_error>

#include "shell/os.hpp"

namespace fotoloom::cookies {

namespace {
constexpr const char* cookie_file_name = "cookies.json";
}

shell::Result<std::filesystem::path> cookie_file_path(const shell::App& app) {
    auto dir = app.app_data_dir();
    if (!dir) return shell::error("app_data_dir: " + dir.error());
    return *dir / cookie_file_name;
}

CookieFileRead read_cookie_file(const std::filesystem::path& cookie_file) {
    auto bytes = shell::os::read_file(cookie_file);
    if (bytes) return std::move(*bytes);
    // Anything but a clear "not there" (an entry of any kind, a folder that
    // cannot be listed) keeps the file's records for later.
    std::error_code ec;
    if (std::filesystem::symlink_status(cookie_file, ec).type() == std::filesystem::file_type::not_found)
        return NoCookieFile{};
    return UnreadableCookieFile{bytes.error()};
}

shell::Result<void> write_cookie_file(const std::filesystem::path& cookie_file, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(cookie_file.parent_path(), ec);
    if (ec) return shell::error("mkdir: " + ec.message());
    return shell::os::replace_whole(cookie_file, bytes, {.private_to_user = true, .flush = true});
}

}  // namespace fotoloom::cookies
