#pragma once
// The record of an update that went wrong and the update log, read and
// written on this side. Who writes them and when: hand_over.hpp. The Windows
// installer writes the same files, so their form is fixed.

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
