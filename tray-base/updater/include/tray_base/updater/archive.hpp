#pragma once
// A release's ZIP archive: unpacked safely, and the installer found in it.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "shell/result.hpp"
#include "tray_base/updater/install.hpp"

namespace tray_base::updater {

// Whether an archive entry's path stays inside the folder it is unpacked
// into: relative, no drive, no ".." component.
bool safe_archive_path(std::string_view path);
// Whether a link stored at `entry_path` pointing to `target` stays inside.
bool safe_link_target(std::string_view entry_path, std::string_view target);

// The most an archive of `archive_size` bytes may unpack to: 32 times its
// size, and never more than 4 GiB. Installers barely compress, so a real
// release stays far below either; a compression bomb or an archive that
// would fill the disk does not.
std::uint64_t unpacked_size_limit(std::uint64_t archive_size);

// Unpacks a ZIP archive held in memory into `folder` (resolved first, so the
// folder may be reached through links), reading entry names as UTF-8
// whatever the locale. Refused, and nothing more unpacked: an entry that
// would land or link outside the folder, a name that is not UTF-8, an entry
// that is not a file, folder or link (devices, FIFOs, sockets), and entries
// adding up to more than `size_limit` bytes (unpacked_size_limit of the
// archive's size by default), before a byte past it is written. A refused
// archive leaves the folder empty.
shell::Result<void> unpack_zip(std::string_view bytes, const std::filesystem::path& folder);
shell::Result<void> unpack_zip(std::string_view bytes, const std::filesystem::path& folder,
                               std::uint64_t size_limit);

struct Installer {
    std::filesystem::path path;
    FileKind kind = FileKind::unknown;  // windows_executable or msi
};

// The first regular file at the top of `folder` whose extension is ".exe"
// or ".msi" in any case, in name order as Windows lists a folder (case
// aside), whatever order the file system lists it in.
shell::Result<Installer> find_installer(const std::filesystem::path& folder);

}  // namespace tray_base::updater
