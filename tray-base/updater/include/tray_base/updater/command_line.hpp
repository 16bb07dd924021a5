#pragma once
// The command lines that start a Windows installer: NSIS, or msiexec for an
// MSI package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tray_base::updater {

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

}  // namespace tray_base::updater
