#pragma once
// The Python peers of the suites (HTTPS and proxy servers, a time-stamp
// authority): each prints "port N" on its standard output once it listens.
// POSIX only: the peers are programs of the build machine.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// Starts `python3 script args...` and reads the port it listens on; throws
// std::runtime_error when it cannot start or says no port.
pid_t start_python_peer(const std::filesystem::path& script, const std::vector<std::string>& args, int& port);

// Kills the peer and waits for it; `pid` becomes -1. Nothing when it is not
// running.
void stop_python_peer(pid_t& pid);

}  // namespace test_support
