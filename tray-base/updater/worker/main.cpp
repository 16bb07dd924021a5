// The lean update worker: a program of its own, carried inside the
// application's executable and started from memory for each check and
// download. It serves only the update worker's command line.
#include <cstdio>
#include <cstdlib>

#include "shell/worker.hpp"
#include "tray_base/updater/worker.hpp"

int main(int argc, char** argv) {
    const shell::WorkerRole roles[] = {tray_base::updater::worker_role()};
    const auto status = shell::serve_worker(argc, argv, roles);
    if (!status) std::fputs("This program is for the application's own use.\n", stderr);
    std::fflush(nullptr);
    std::_Exit(status.value_or(2));
}
