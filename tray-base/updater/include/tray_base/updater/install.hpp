#pragma once
// The launch step of the hand-over (hand_over.hpp): on Windows the
// release's installer (an NSIS executable, an MSI package, or either inside
// a ZIP archive) is started; on Linux the new executable itself is put in
// place of the running one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace tray_base::updater {

enum class FileKind { nsis, msi, zip, elf, unknown };

// Recognises a release file by its first bytes.
FileKind detect_file_kind(std::string_view bytes);

// --- Windows command lines ---------------------------------------------------

// One argument quoted so that the Windows command-line parser gives it back
// unchanged (spaces, tabs, quotes and backslashes before quotes).
std::string quote_windows_arg(std::string_view arg);
// Each argument quoted, joined by single spaces.
std::string join_windows_args(const std::vector<std::string>& args);

// The NSIS installer's arguments, each already quoted: the install-mode
// switches, "/UPDATE", "/ARGS", the application's arguments (without the
// program path), then the configured installer arguments.
std::vector<std::string> nsis_arguments(const std::string& install_mode,
                                        const std::vector<std::string>& app_args,
                                        const std::vector<std::string>& installer_args);
// msiexec's arguments, each already quoted: "/i", the package, the
// install-mode switch, "/promptrestart", the installer arguments,
// "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS="..." holding the application's
// arguments (its inner quotes doubled, as msiexec reads property values).
std::vector<std::string> msi_arguments(const std::filesystem::path& package, const std::string& install_mode,
                                       const std::vector<std::string>& installer_args,
                                       const std::vector<std::string>& app_args);
// msiexec.exe in System32 under `system_root`, or plain "msiexec.exe".
std::filesystem::path msiexec_path(const std::optional<std::string>& system_root);

// --- files -------------------------------------------------------------------

// A new folder with a unique name inside `parent`.
shell::Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                        std::string_view prefix);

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
    FileKind kind = FileKind::unknown;  // nsis or msi
};

// The first regular file at the top of `folder` whose extension is ".exe"
// or ".msi" in any case, in name order as Windows lists a folder (case
// aside), whatever order the file system lists it in.
shell::Result<Installer> find_installer(const std::filesystem::path& folder);

// --- hand-over ---------------------------------------------------------------

struct WindowsInstallSettings {
    std::string install_mode = "passive";
    std::vector<std::string> installer_args;
    std::filesystem::path temp_dir;          // where the new folder is made
    std::optional<std::string> system_root;  // SYSTEMROOT, when set
    std::string version = {};                // the release's, recorded when its installer cannot start
};

// Writes the installer, starts it and ends the process (`end_for_update`). The shell joins the arguments with
// single spaces into one parameter string, so they are passed already
// quoted. Returns only on failure (or where the shell's terminate returns);
// an installer the system refuses to start leaves the client as it was,
// the version recorded as failed (failed_update.hpp).
shell::Result<void> install_windows(const shell::App& app, std::string_view bytes,
                                    const WindowsInstallSettings& settings);

// Puts the new executable (ELF, or an AppImage, which is one too) in place
// of `target`: written beside it, flushed, made executable and renamed over
// it, the previous one kept as `previous_executable(target)` until the new
// one has started (start_check.hpp). Anything else is refused.
shell::Result<void> replace_executable(std::string_view bytes, const std::filesystem::path& target);

// --- from a downloaded file -------------------------------------------------
// The update worker streams the release into a file, already on disk and
// verified when these run, so nothing is copied or held in memory.

// A new, unique name beside `target` for the file that will replace it.
std::filesystem::path temporary_sibling(const std::filesystem::path& target);

// The launch of `install_windows`, from the release file, without the
// end: an installer is renamed into a new folder, an archive is unpacked
// from the file. The file is gone afterwards, also on failure.
shell::Result<void> start_installer_file(const shell::App& app, const std::filesystem::path& release,
                                         const WindowsInstallSettings& settings);

// As `replace_executable`, from a release file that is already beside
// `target` and on disk: made executable and renamed over it, the previous
// one kept. The file is removed on failure.
shell::Result<void> replace_executable_file(const std::filesystem::path& release,
                                            const std::filesystem::path& target);

}  // namespace tray_base::updater
