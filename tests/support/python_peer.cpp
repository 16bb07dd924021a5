/*
 * Runs a Python script as a child process with its standard output on a pipe, reads the port from
 * what it prints first, and later kills and reaps it. A peer that names no port goes through the
 * same stop function before the exception is thrown.
 */
#include "python_peer.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

extern char** environ;

namespace test_support {

pid_t start_python_peer(const std::filesystem::path& script, const std::vector<std::string>& args,
                        int& port) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words = {"python3", script.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These point into the strings of words, which must stay unchanged until the spawn is done.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's write end closed, a peer that exits without printing gives end of file
    // instead of a read that never returns.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start python3");
    }
    FILE* f = fdopen(out[0], "r");
    const bool started = fscanf(f, "port %d", &port) == 1;
    fclose(f);
    if (!started) {
        stop_python_peer(pid);
        throw std::runtime_error(script.filename().string() + " did not start");
    }
    return pid;
}

void stop_python_peer(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

}  // namespace test_support
