#pragma once
// The launch step of the hand-over (hand_over.hpp): on Windows the
// release's installer (an NSIS executable, an MSI package, or either inside
// a ZIP archive) is started; on Linux the new executable itself is put in
// place of the running one. The installer's command lines are in
// command_line.hpp, the archive in archive.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace tray_base::updater {

// `windows_executable`: any PE file (an NSIS installer is one).
enum class FileKind { windows_executable, msi, zip, elf, unknown };

// Recognises a release file by its first bytes.
FileKind detect_file_kind(std::string_view bytes);

// --- files -------------------------------------------------------------------

// A new folder with a unique name inside `parent`.
shell::Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                        std::string_view prefix);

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
std::filesystem::path hidden_unique_sibling(const std::filesystem::path& target);
// Whether `candidate` is a name `hidden_unique_sibling(target)` gives.
bool is_hidden_unique_sibling_of(const std::filesystem::path& candidate, const std::filesystem::path& target);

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
