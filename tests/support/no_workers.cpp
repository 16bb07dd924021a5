// A suite that serves no worker: a worker command line ends at once.
#include <string_view>

#include "shell/worker_marker.hpp"
#include "test_workers.hpp"

std::optional<int> serve_test_workers(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == shell::kWorkerMarker) return 2;
    return std::nullopt;
}
