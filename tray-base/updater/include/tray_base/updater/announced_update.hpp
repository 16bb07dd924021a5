#pragma once
// The version an automatic check last told the user of, kept so that an
// installation that cannot update itself tells of each new version once,
// not at every daily check.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace tray_base::updater {

// One line, the version as the release names it, in the local data folder.
inline constexpr const char* kAnnouncedUpdateFile = "announced-update.txt";

std::optional<std::string> read_announced_update(const std::filesystem::path& folder);
// Written whole, readable by the user only; the folder is made when missing.
shell::Result<void> record_announced_update(const std::filesystem::path& folder, const std::string& version);

}  // namespace tray_base::updater
