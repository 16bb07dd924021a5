// The suites' entry point. The application's own threads (cookie poll,
// update checks, reveal retries) live as long as the process, as they do in
// the application, so a suite ends the way the application does: without
// running static destructors and library exit handlers under their feet.
//
// A suite's executable is also its own worker (shell/worker.hpp): a worker
// command line runs the job and never the tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "test_workers.hpp"

int main(int argc, char** argv) {
    if (const auto status = serve_test_workers(argc, argv)) {
        std::fflush(nullptr);
        std::_Exit(*status);
    }
#ifdef _WIN32
    // The C runtime buffers a redirected stderr on Windows; the tests read
    // the tagged lines as they are written.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(status);
}
