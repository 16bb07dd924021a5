// The record of a failed update and the update log.
#include "tray_base/updater/failed_update.hpp"

#include <ctime>
#include <fstream>
#include <sstream>

#include "shell/os.hpp"

namespace tray_base::updater {

namespace fs = std::filesystem;

namespace {

// A line without its line break (the Windows installer writes CR LF).
std::string without_cr(std::string line) {
    // back() on an empty string is undefined, hence the test before it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string local_time_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
#if defined(_WIN32)
    // The Windows function takes the result first and the time second, the reverse of localtime_r.
    // Both fill the caller's own struct instead of a shared static one.
    localtime_s(&parts, &now);
#else
    localtime_r(&now, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

// The first line is the version, the second the reason. A file that cannot be read, has no content
// or has a blank version counts as no record; a missing reason just stays empty.
std::optional<FailedUpdate> read_failed_update(const fs::path& folder) {
    auto text = shell::os::read_file(folder / kFailedUpdateFile);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    FailedUpdate failed;
    if (!std::getline(lines, failed.version)) return std::nullopt;
    std::getline(lines, failed.reason);
    failed.version = without_cr(failed.version);
    failed.reason = without_cr(failed.reason);
    // Tested after the CR is gone, so a first line holding only CR is blank too.
    if (failed.version.empty()) return std::nullopt;
    return failed;
}

shell::Result<void> record_failed_update(const fs::path& folder, const FailedUpdate& failed) {
    std::error_code ec;
    // The error code is not looked at: if the folder is missing, the write below fails and reports
    // it.
    fs::create_directories(folder, ec);
    const fs::path record = folder / kFailedUpdateFile;
    if (auto ok = shell::os::replace_whole(record, failed.version + "\n" + failed.reason + "\n"); !ok)
        return shell::error("write record: " + ok.error());
    return shell::success();
}

void clear_failed_update(const fs::path& folder) {
    std::error_code ignored;
    fs::remove(folder / kFailedUpdateFile, ignored);
}

void append_update_log(const fs::path& folder, const std::string& line) {
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // Binary mode keeps '\n' from turning into CR LF on Windows. If the file cannot be opened, the
    // write below does nothing and the caller is not told.
    std::ofstream log(folder / kUpdateLogFile, std::ios::app | std::ios::binary);
    log << local_time_now() << ' ' << line << '\n';
}

}  // namespace tray_base::updater
