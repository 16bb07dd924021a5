// The executable: the application on the desktop backend of the platform
// it is built for.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fotoloom/app.hpp"
#include "fotoloom/build_settings.hpp"

#if defined(_WIN32)
#include <windows.h>

#include "shell/os.hpp"
#include "shell/win32/backend.hpp"
#else
#include "shell/gtk/backend.hpp"
#include "shell/worker.hpp"
#include "tray_base/updater/worker.hpp"
#endif

namespace {

// Kept in the file even though nothing reads it at run time: the release
// pipeline checks it before it signs the executable.
[[gnu::used]] const char* const update_settings = fotoloom::build::update_settings_record;

// Threads that live as long as the application (the cookie poll, the update
// checks) may still be at work: end without running static destructors and
// library exit handlers under their feet.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

#if defined(_WIN32)
namespace {

// What the MSI package runs, as the installed program, before it replaces
// the installed files: the copy running from them quits as its tray's Quit
// makes it (its save takes at most 5 s), and is ended only past this.
constexpr const char* kQuitRunning = "--quit-running";
constexpr std::chrono::seconds kQuitGrace{15};

std::filesystem::path own_program() {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // A redirected standard error is otherwise held in the C runtime's buffer.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    const std::vector<std::string> args = shell::os::command_line_arguments();
    if (args.size() == 2 && args[1] == kQuitRunning)
        end_process(shell::win32::quit_running_copies(own_program(), std::string(fotoloom::build::identifier),
                                                      kQuitGrace));
    end_process(fotoloom::run(shell::Builder(shell::win32::make_backend()), args));
}
#else
int main(int argc, char** argv) {
    // A worker started by this program runs its job and ends: it never
    // reaches the application's own argument handling or its desktop.
    const shell::WorkerRole workers[] = {tray_base::updater::worker_role()};
    if (const auto status = shell::serve_worker(argc, argv, workers)) end_process(*status);
    end_process(fotoloom::run(shell::Builder(shell::gtk::make_backend()), {argv, argv + argc}));
}
#endif
