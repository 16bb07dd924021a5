// The Windows entry point of a GUI program (no console): the arguments come
// from the system in UTF-16 and reach the program in UTF-8.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/os.hpp"
#include "shell/program.hpp"
#include "shell/win32/backend.hpp"

namespace {

// What the MSI package runs, as the installed program, before it replaces
// the installed files: the copy running from them quits as its tray's Quit
// makes it, and is ended only past `running_copy_quit_grace`.
constexpr const char* kQuitRunning = "--quit-running";

std::filesystem::path own_program() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

std::optional<int> installer_command(std::span<const std::string> args, std::string_view identifier) {
    if (args.size() != 2 || args[1] != kQuitRunning) return std::nullopt;
    return shell::win32::quit_running_copies(own_program(), std::string(identifier),
                                             shell::win32::running_copy_quit_grace);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // A redirected standard error is otherwise held in the C runtime's buffer.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    shell::program_main({shell::os::command_line_arguments(), shell::win32::make_backend, installer_command});
}
