// The updater suites' executable is their update worker, as the
// application's executable is. For the tests of the worker's failure paths
// it misbehaves when the request names a fault in one of its addresses:
//   "worker-dies"            the worker aborts before answering
//   "worker-garbage"         it answers a line that is not an answer
//   "worker-dies-at-end"     it aborts once the release's last byte is in
// A request to leave the start watcher behind is not carried out (the
// watcher would start this suite's stand-in executables for real and
// outlive the test): its check is written as "watch-request.json" into the
// check's state folder, and the watcher is said to run. Suites that watch
// for real use the lean update worker instead.
#include "test_workers.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/worker.hpp"
#include "tray_base/updater/worker.hpp"

namespace {

int faulty(const shell::WorkerRole& real, const std::string& request, const shell::WorkerSend& send) {
    const auto parsed = nlohmann::json::parse(request, nullptr, false);
    if (parsed.is_object() && parsed.value("op", "") == "watch") {
        const auto& check = parsed.at("check");
        std::ofstream(check.at("state_dir").get<std::string>() + "/watch-request.json") << check.dump();
        send(R"({"result":true})");
        return 0;
    }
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
