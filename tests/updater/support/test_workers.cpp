// The updater suites' executable is their update worker, as the
// application's executable is. For the tests of the worker's failure paths
// it misbehaves when the request names a fault in one of its addresses:
//   "worker-dies"            the worker aborts before answering
//   "worker-garbage"         it answers a line that is not an answer
//   "worker-dies-at-end"     it aborts once the release's last byte is in
#include "test_workers.hpp"

#include <cstdlib>
#include <string>

#include "shell/worker.hpp"
#include "tray_base/updater/worker.hpp"

namespace {

int faulty(const shell::WorkerRole& real, const std::string& request, const shell::WorkerSend& send) {
    if (request.find("worker-dies-at-end") != std::string::npos) {
        return real.run(request, [&](std::string_view line) {
            if (line.find("\"done\"") != std::string_view::npos) std::abort();
            send(line);
        });
    }
    if (request.find("worker-dies") != std::string::npos) std::abort();
    if (request.find("worker-garbage") != std::string::npos) {
        send("<html>Service Unavailable</html>");
        return 0;
    }
    return real.run(request, send);
}

}  // namespace

std::optional<int> serve_test_workers(int argc, char** argv) {
    const shell::WorkerRole real = tray_base::updater::worker_role();
    const shell::WorkerRole roles[] = {
        {real.name, [&](const std::string& request, const shell::WorkerSend& send) {
             return faulty(real, request, send);
         }}};
    return shell::serve_worker(argc, argv, roles);
}
