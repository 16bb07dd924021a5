// Where the cookie file lives and how a new one replaces it.
#include "fotoloom/cookies/persist.hpp"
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

// Swaps the extension, so cookies.json in process 1234 becomes cookies.tmp.1234 in the same
// directory. The process id keeps two running copies from writing to one temporary file.
std::filesystem::path temporary_cookie_file_path(const std::filesystem::path& cookie_file) {
    std::filesystem::path tmp = cookie_file;
    tmp.replace_extension("tmp." + std::to_string(shell::os::process_id()));
    return tmp;
}

shell::Result<void> write_cookie_file(const std::filesystem::path& cookie_file, std::string_view bytes,
                                      std::mutex& save_lock) {
    const auto tmp = temporary_cookie_file_path(cookie_file);
    // Threads of one process share the temporary name, so the lock covers both the write and the
    // replacement.
    std::lock_guard lock(save_lock);
    auto written = shell::os::write_file(tmp, bytes, {.private_to_user = true, .flush = true});
    if (!written) return shell::error("write tmp: " + written.error());
    // Reached only after a successful write, so a failed write leaves the previous cookie file in
    // place.
    auto replaced = shell::os::replace_file(tmp, cookie_file);
    if (!replaced) return shell::error("rename: " + replaced.error());
    return shell::success();
}

}  // namespace fotoloom::cookies
