// The executable: the application on the desktop backend.

#include <cstdio>
#include <cstdlib>

#include "fotoloom/app.hpp"
#include "shell/gtk/backend.hpp"
#include "shell/worker.hpp"
#include "tray_base/updater/worker.hpp"

int main(int argc, char** argv) {
    // A worker started by this program runs its job and ends: it never
    // reaches the application's own argument handling or its desktop.
    const shell::WorkerRole workers[] = {tray_base::updater::worker_role()};
    if (const auto status = shell::serve_worker(argc, argv, workers)) {
        std::fflush(nullptr);
        std::_Exit(*status);
    }
    const int status = fotoloom::run(shell::Builder(shell::gtk::make_backend()), {argv, argv + argc});
    // Threads that live as long as the application (the cookie poll, the
    // update checks) may still be at work: end without running static
    // destructors and library exit handlers under their feet.
    std::fflush(nullptr);
    std::_Exit(status);
}
