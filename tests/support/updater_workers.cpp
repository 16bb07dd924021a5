// A suite whose code runs update checks: it serves the update worker as the
// executable does.
#include "shell/worker.hpp"
#include "test_workers.hpp"
#include "tray_base/updater/worker.hpp"

std::optional<int> serve_test_workers(int argc, char** argv) {
    const shell::WorkerRole roles[] = {tray_base::updater::worker_role()};
    return shell::serve_worker(argc, argv, roles);
}
