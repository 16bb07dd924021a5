// Workers: the parts both platforms share.
#include "shell/worker.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "shell/os.hpp"
#include "shell/worker_marker.hpp"

namespace shell {

namespace {

// Reads until end of input, so it returns only once the other side has closed its end; a short
// read means the end or an error.
std::string read_standard_input() {
    std::string request;
    char buffer[16384];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        request.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    return request;
}

// Flushed line by line, since output to a pipe is otherwise held back until the buffer fills.
void write_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

// Runs the role in the calling process, with lines going straight to `on_line`; a status other
// than 0 becomes an error.
Result<void> run_worker_in_process(const WorkerRole& role, const std::string& request,
                                   const std::function<void(std::string_view line)>& on_line) {
    const int status = role.run(request, [&](std::string_view line) { on_line(line); });
    if (status != 0) return error("worker ended with status " + std::to_string(status));
    return success();
}

// nullopt means this is no worker start and the caller goes on as usual; a number is the exit
// status, with 2 for a wrong call or an unknown role.
std::optional<int> serve_worker(int argc, const char* const* argv, std::span<const WorkerRole> roles) {
    if (argc < 2 || std::string_view(argv[1]) != kWorkerMarker) return std::nullopt;
    if (argc != 3 || os::standard_input_is_terminal()) {
        std::fputs("This mode is for the application's own use.\n", stderr);
        return 2;
    }
    for (const auto& role : roles) {
        if (role.name != argv[2]) continue;
        const int status = role.run(read_standard_input(), write_line);
        std::fflush(stdout);
        return status;
    }
    std::fputs("This mode is for the application's own use.\n", stderr);
    return 2;
}

std::optional<int> serve_worker(std::span<const std::string> args, std::span<const WorkerRole> roles) {
    std::vector<const char*> argv;
    // The pointers borrow from `args`, which outlives the call.
    for (const auto& arg : args) argv.push_back(arg.c_str());
    return serve_worker(int(argv.size()), argv.data(), roles);
}

}  // namespace shell
