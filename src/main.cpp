// The executable: the application, on whichever desktop backend the build
// chose. The backend's entry point calls in here with what differs per
// platform.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fotoloom/app.hpp"
#include "fotoloom/build_settings.hpp"
#include "shell/program.hpp"
#include "shell/worker.hpp"
#include "tray_base/updater/worker.hpp"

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

void shell::program_main(const Platform& platform) {
    const auto& args = platform.arguments;
    // A worker started by this program runs its job and ends: it never
    // reaches the application's own argument handling or its desktop.
    const WorkerRole workers[] = {tray_base::updater::worker_role()};
    if (const auto status = serve_worker(args, workers)) end_process(*status);
    if (platform.installer_command)
        if (const auto status = platform.installer_command(args, fotoloom::build::identifier))
            end_process(*status);
    end_process(fotoloom::run(Builder(platform.make_backend()), args));
}
