#pragma once
// What the updater remembers of an update that went wrong: the version
// that was not installed and why, written by whatever installed it (the
// Windows installer, the Linux start check, the hand-over when Windows
// refuses to start the installer) and read by the update flow,
// which then does not install that version again by itself. Beside it, a
// dated line per installation in the update log. Both live in the
// application's local data folder, where the user and support find them.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace tray_base::updater {

struct FailedUpdate {
    std::string version;  // as the release names it, e.g. "1.5.0"
    std::string reason;   // one line
};

// The record: two lines, the version and the reason.
inline constexpr const char* kFailedUpdateFile = "failed-update.txt";
inline constexpr const char* kUpdateLogFile = "update.log";

// The record in `folder`, when there is a readable one.
std::optional<FailedUpdate> read_failed_update(const std::filesystem::path& folder);
// Writes the record (creating the folder), through a temporary sibling.
shell::Result<void> record_failed_update(const std::filesystem::path& folder, const FailedUpdate& failed);
// Removes the record, if any.
void clear_failed_update(const std::filesystem::path& folder);
// Appends "YYYY-MM-DD hh:mm:ss <line>" (local time) to the update log.
void append_update_log(const std::filesystem::path& folder, const std::string& line);

}  // namespace tray_base::updater
