// Workers on Windows: the libraries a job needs are linked statically, so
// the job runs in-process on the calling thread, through the same request
// and answer lines as a child process would use.
#include <io.h>

#include <cstdio>

#include "shell/os.hpp"
#include "shell/worker.hpp"

namespace shell {

bool os::standard_input_is_terminal() { return _isatty(_fileno(stdin)) != 0; }

Result<void> run_worker(const WorkerRole& role, const std::string& request,
                        const std::function<void(std::string_view line)>& on_line, const WorkerOptions&) {
    return run_worker_in_process(role, request, on_line);
}

}  // namespace shell
