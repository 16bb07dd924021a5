#pragma once
// The facts of `update_route` (installation.hpp) for the running program, as
// this platform tells them.

#include <filesystem>

#include "tray_base/updater/installation.hpp"

namespace tray_base::updater {

// Writability is the process's own, as its effective identity and
// privileges would meet it when the update is written.
InstallationFacts installation_facts(const std::filesystem::path& executable);

// The file a package installs to say that it owns `executable`:
// <prefix>/share/<name>/installed-by-package for <prefix>/bin/<name>, so that
// a package installed outside /usr (under /opt, say) is recognised too.
std::filesystem::path package_marker_path(const std::filesystem::path& executable);

}  // namespace tray_base::updater
