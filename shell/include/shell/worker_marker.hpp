#pragma once
// The command line that starts a worker (shell/worker.hpp): the program,
// this marker, the role's name.

namespace shell {

inline constexpr const char* kWorkerMarker = "--internal-worker";

}  // namespace shell
