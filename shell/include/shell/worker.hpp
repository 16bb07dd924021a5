#pragma once
// Workers: a job that runs in a short-lived child process started from this
// process's own executable, so that the libraries it needs are mapped only
// for as long as the job runs and never in the resident process.
//
// The child is the same program started with a marker argument; its start
// hands the command line to `serve_worker` before anything else, so the
// application's own argument handling never sees a worker's command line.
// The job reads one request (text) and answers with lines of text, which
// the caller receives in order on its own thread.
//
// On Windows the job runs in-process on the calling thread (the libraries
// are linked statically there), through the same request and lines, so the
// caller's code is the same on both platforms.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

// Sends one line of the answer (without its line feed) to the caller.
using WorkerSend = std::function<void(std::string_view line)>;

struct WorkerRole {
    std::string name;  // letters, digits and hyphens
    // The job, in the worker: reads `request` and answers through `send`.
    // Its return value is the worker's exit status (0: the job ran, whether
    // or not it succeeded; the answer says which).
    std::function<int(const std::string& request, const WorkerSend& send)> run;
};

struct WorkerOptions {
    // The program to start; empty: `image`, or else this process's own
    // executable image.
    std::filesystem::path program;
    // An executable image held in memory (a lean worker built into this
    // program), started from an anonymous in-memory file; this program
    // itself where that cannot be made.
    std::string_view image;
};

// Runs `role` with `request` and hands each line of its answer to
// `on_line`, on the calling thread, as it arrives; returns when the job has
// ended. Fails with one line when the worker cannot start ("start worker:
// ...") or does not end normally ("worker ended by signal 9", "worker ended
// with status 3"). Blocks the calling thread: never call it on the main
// thread.
Result<void> run_worker(const WorkerRole& role, const std::string& request,
                        const std::function<void(std::string_view line)>& on_line,
                        const WorkerOptions& options = {});

// The same job on the calling thread, without a child process.
Result<void> run_worker_in_process(const WorkerRole& role, const std::string& request,
                                   const std::function<void(std::string_view line)>& on_line);

// For the program's start, first thing: when the command line is a worker's, runs the
// role it names with the request read from standard input, writes its
// answer to standard output and gives the exit status to end with; nullopt
// for any other command line, which is then the application's own. A
// worker command line names a known role and nothing else, and its
// standard input must not be a terminal: started by hand it does nothing
// and ends with status 2.
std::optional<int> serve_worker(int argc, const char* const* argv, std::span<const WorkerRole> roles);
// The same, for a command line already in UTF-8 strings.
std::optional<int> serve_worker(std::span<const std::string> args, std::span<const WorkerRole> roles);

}  // namespace shell
