/*
 * Keeps one announced version as a line of text in a file under the caller's folder.
 */
#include "tray_base/updater/announced_update.hpp"

#include "shell/os.hpp"

namespace tray_base::updater {

namespace fs = std::filesystem;

std::optional<std::string> read_announced_update(const fs::path& folder) {
    auto text = shell::os::read_file(folder / kAnnouncedUpdateFile);
    if (!text) return std::nullopt;
    // Without a line break `find` gives npos, so the whole text is taken.
    std::string version = text->substr(0, text->find('\n'));
    if (version.empty()) return std::nullopt;
    return version;
}

shell::Result<void> record_announced_update(const fs::path& folder, const std::string& version) {
    std::error_code ec;
    // True only for a folder created here, so an existing one keeps its permissions; a failure of
    // either call is left in `ec`.
    if (fs::create_directories(folder, ec)) fs::permissions(folder, fs::perms::owner_all, ec);
    if (ec) return shell::error("mkdir: " + ec.message());
    return shell::os::replace_whole(folder / kAnnouncedUpdateFile, version + "\n", {.private_to_user = true});
}

}  // namespace tray_base::updater
