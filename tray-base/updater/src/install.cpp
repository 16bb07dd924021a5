// Putting a downloaded release in place and starting it (hand_over.hpp).
#include "tray_base/updater/install.hpp"

#include <sodium.h>

#include <algorithm>
#include <fstream>

#include "shell/os.hpp"
#include "tray_base/updater/archive.hpp"
#include "tray_base/updater/command_line.hpp"
#include "tray_base/updater/failed_update.hpp"
#include "tray_base/updater/hand_over.hpp"
#include "tray_base/updater/start_check.hpp"

namespace tray_base::updater {

namespace {

// Turns random bytes into lowercase hex, two digits for a byte: 0xA7 becomes "a7", and 8 bytes
// give 16 characters. The names built from it contain nothing a file system would object to.
std::string random_hex(std::size_t bytes) {
    [[maybe_unused]] const int ready = sodium_init();  // idempotent and thread-safe
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    std::string out;
    const char* digits = "0123456789abcdef";
    for (unsigned char c : raw) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// The first argument is the program's own name and is dropped, so {"app", "--hidden"} gives
// {"--hidden"}. The empty case is handled first because begin() + 1 would run past the end.
std::vector<std::string> own_arguments(const shell::App& app) {
    const auto& args = app.args();
    if (args.empty()) return {};
    return {args.begin() + 1, args.end()};
}

struct Launch {
    std::filesystem::path program;
    std::vector<std::string> args;
};

// The kind is decided from the content before a folder is made, so a refused download leaves
// nothing on disk. An archive is unpacked and searched for its installer; the other two kinds are
// written out as they are.
shell::Result<Installer> place_installer(std::string_view bytes, const WindowsInstallSettings& settings) {
    const FileKind kind = detect_file_kind(bytes);
    if (kind != FileKind::windows_executable && kind != FileKind::msi && kind != FileKind::zip)
        return shell::error("invalid updater binary format");
    auto folder = make_unique_folder(settings.temp_dir, "update-");
    if (!folder) return folder.err();
    if (kind == FileKind::zip) {
        if (auto ok = unpack_zip(bytes, *folder); !ok) return ok.err();
        return find_installer(*folder);
    }
    // The new folder is unique, so a fixed file name cannot collide with an earlier update. The
    // extension follows the detected kind, not a name from the release.
    const auto path = *folder / (kind == FileKind::windows_executable ? "installer.exe" : "installer.msi");
    if (auto ok = shell::os::write_file(path, bytes, {.flush = true}); !ok)
        return shell::error("write installer: " + ok.error());
    return Installer{path, kind};
}

// The first bytes of a file, enough to tell its kind.
std::string first_bytes(const std::filesystem::path& path) {
    // A file that cannot be opened yields an empty string, which detect_file_kind reports as
    // unknown, so callers need no separate error path. Eight bytes cover the longest signature
    // tested there.
    std::ifstream in(path, std::ios::binary);
    char buffer[8] = {};
    in.read(buffer, sizeof buffer);
    return std::string(buffer, std::size_t(in.gcount()));
}

// For cleanup where the caller already has a result to report: a failed removal must not replace
// it, and a missing file is no error.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Works like place_installer, but on a release already on disk. An executable or msi is moved out
// of its old path, while an archive stays where it was and is left for the caller to remove.
shell::Result<Installer> place_installer_file(const std::filesystem::path& release,
                                              const WindowsInstallSettings& settings) {
    const FileKind kind = detect_file_kind(first_bytes(release));
    if (kind != FileKind::windows_executable && kind != FileKind::msi && kind != FileKind::zip)
        return shell::error("invalid updater binary format");
    auto folder = make_unique_folder(settings.temp_dir, "update-");
    if (!folder) return folder.err();
    if (kind == FileKind::zip) {
        // Mapped, not read: the archive's pages stay the file's own.
        auto archive = shell::os::MappedFile::open(release);
        if (!archive) return shell::error("read update: " + archive.error());
        if (auto ok = unpack_zip(archive->bytes(), *folder); !ok) return ok.err();
        return find_installer(*folder);
    }
    const auto path = *folder / (kind == FileKind::windows_executable ? "installer.exe" : "installer.msi");
    std::error_code ec;
    // A rename works only within one file system, so the release has to lie on the same one as
    // settings.temp_dir.
    std::filesystem::rename(release, path, ec);
    if (ec) return shell::error("write installer: " + ec.message());
    return Installer{path, kind};
}

// An msi is not a program itself: msiexec is started and gets the package's path among its
// arguments. An executable is started directly. The two argument builders take the installer's and
// the app's own arguments in opposite order.
Launch installer_launch(const shell::App& app, const Installer& installer,
                        const WindowsInstallSettings& settings) {
    if (installer.kind == FileKind::msi) {
        return {msiexec_path(settings.system_root),
                msi_arguments(installer.path, settings.install_mode, settings.installer_args,
                              own_arguments(app))};
    }
    return {installer.path,
            nsis_arguments(settings.install_mode, own_arguments(app), settings.installer_args)};
}

}  // namespace

FileKind detect_file_kind(std::string_view bytes) {
    if (bytes.starts_with("MZ")) return FileKind::windows_executable;
    if (bytes.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return FileKind::msi;
    if (bytes.starts_with("PK")) return FileKind::zip;
    // The letters stay escaped because a hex escape takes as many hex digits as follow: written as
    // "\x7FELF" it would swallow the E.
    if (bytes.starts_with("\x7F\x45\x4C\x46")) return FileKind::elf;  // 0x7F "ELF"
    return FileKind::unknown;
}

// Makes one new folder named prefix plus 16 hex digits. A name already taken leads to another
// attempt, up to 16, while a real error ends the search at once. The parent must exist, since
// create_directory makes one level only.
shell::Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                        std::string_view prefix) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto folder = parent / shell::os::path_from_utf8(std::string(prefix) + random_hex(8));
        std::error_code ec;
        // create_directory is false (without error) when the name exists.
        if (std::filesystem::create_directory(folder, ec)) return folder;
        if (ec) return shell::error("create folder: " + ec.message());
    }
    return shell::error("create folder: no unique name found");
}

namespace {

// Windows may refuse to start an installer (a policy, a scanner's
// quarantine, a file it does not take for a program), and would refuse it
// again at every check: the version is recorded so that only the user asks
// for it again (failed_update.hpp), as for an installation that failed.
void record_refused(const shell::App& app, const Installer& installer, const WindowsInstallSettings& settings,
                    const std::string& reason) {
    std::error_code ignored;
    // The installer's whole folder goes, with whatever was unpacked beside it.
    std::filesystem::remove_all(installer.path.parent_path(), ignored);
    auto folder = app.local_data_dir();
    if (!folder) return;
    (void)record_failed_update(*folder, {settings.version, reason});
    append_update_log(*folder, settings.version + " was not installed: " + reason);
}

// A refused start is recorded before the error is returned, and the same text goes to both, so the
// log and the caller agree.
shell::Result<void> launch_installer(const shell::App& app, const Installer& installer,
                                     const WindowsInstallSettings& settings) {
    const Launch launch = installer_launch(app, installer, settings);
    if (auto ok = app.launch(launch.program, launch.args); !ok) {
        const std::string reason = "start installer: " + ok.error();
        record_refused(app, installer, settings, reason);
        return shell::error(reason);
    }
    return shell::success();
}

}  // namespace

// The app is ended only after the installer has started; a failure before that leaves it running
// and returns the error.
shell::Result<void> install_windows(const shell::App& app, std::string_view bytes,
                                    const WindowsInstallSettings& settings) {
    auto installer = place_installer(bytes, settings);
    if (!installer) return installer.err();
    if (auto ok = launch_installer(app, *installer, settings); !ok) return ok;
    return end_for_update(app);
}

// Unlike install_windows, this does not end the app; that is left to the caller.
shell::Result<void> start_installer_file(const shell::App& app, const std::filesystem::path& release,
                                         const WindowsInstallSettings& settings) {
    auto installer = place_installer_file(release, settings);
    remove_quietly(release);  // an archive, or a refused file; an installer has moved
    if (!installer) return installer.err();
    return launch_installer(app, *installer, settings);
}

namespace {

// A second name for the running executable (a copy where the file system
// has no hard links), so that it outlives the rename of the new one over it.
shell::Result<void> keep_previous(const std::filesystem::path& target,
                                  const std::filesystem::path& previous) {
    std::error_code ec;
    // A leftover from an earlier update has to go first, as neither the hard link nor the copy
    // below overwrites an existing file.
    std::filesystem::remove(previous, ec);
    if (!std::filesystem::exists(target, ec)) return shell::success();
    std::filesystem::create_hard_link(target, previous, ec);
    if (!ec) return shell::success();
    // This call sets ec anew, so the failed link does not count once the copy succeeds.
    std::filesystem::copy_file(target, previous, ec);
    if (ec) return shell::error(ec.message());
    return shell::success();
}

}  // namespace

namespace {

// Shared by the maker and the recogniser of sibling names, which must agree on the length: 6 bytes
// are 12 hex digits.
constexpr std::size_t kSiblingRandomBytes = 6;

std::string sibling_prefix(const std::filesystem::path& target) {
    return "." + shell::os::path_to_utf8(target.filename()) + ".update-";
}

}  // namespace

// For "/opt/app/tray" this gives a name such as "/opt/app/.tray.update-0123456789ab". Being in the
// target's own folder lets it replace the target by a rename.
std::filesystem::path hidden_unique_sibling(const std::filesystem::path& target) {
    return target.parent_path() /
           shell::os::path_from_utf8(sibling_prefix(target) + random_hex(kSiblingRandomBytes));
}

// Judges by the path alone, without touching the disk. Folders are compared as written, so two
// spellings of one folder do not match. For "tray" the prefix has 13 characters and a match has
// 25, the last 12 lowercase hex.
bool is_hidden_unique_sibling_of(const std::filesystem::path& candidate,
                                 const std::filesystem::path& target) {
    if (candidate.parent_path() != target.parent_path()) return false;
    const std::string name = shell::os::path_to_utf8(candidate.filename());
    const std::string prefix = sibling_prefix(target);
    if (name.size() != prefix.size() + 2 * kSiblingRandomBytes || !name.starts_with(prefix)) return false;
    return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Takes over the release file: it is renamed onto the target on success and removed on failure.
// The target stays untouched until the rename, after the checks and the keeping of the old
// executable have succeeded.
shell::Result<void> replace_executable_file(const std::filesystem::path& release,
                                            const std::filesystem::path& target) {
    auto fail = [&](const std::string& text) {
        remove_quietly(release);
        return shell::error(text);
    };
    if (detect_file_kind(first_bytes(release)) != FileKind::elf) return fail("invalid updater binary format");
    if (auto ok = shell::os::make_executable(release); !ok) return fail("make executable: " + ok.error());
    const auto previous = previous_executable(target);
    if (auto ok = keep_previous(target, previous); !ok)
        return fail("keep previous executable: " + ok.error());
    std::error_code ec;
    std::filesystem::rename(release, target, ec);
    if (ec) {
        // The target still holds the old executable, so the second name for it is not needed.
        remove_quietly(previous);
        return fail("replace executable: " + ec.message());
    }
    return shell::success();
}

// The kind is checked before anything is written. Once the temporary file is complete,
// replace_executable_file owns it and removes it if a later step fails.
shell::Result<void> replace_executable(std::string_view bytes, const std::filesystem::path& target) {
    if (detect_file_kind(bytes) != FileKind::elf) return shell::error("invalid updater binary format");
    const auto temporary = hidden_unique_sibling(target);
    if (auto ok = shell::os::write_file(temporary, bytes, {.flush = true}); !ok) {
        remove_quietly(temporary);
        return shell::error("write update: " + ok.error());
    }
    return replace_executable_file(temporary, target);
}

}  // namespace tray_base::updater
