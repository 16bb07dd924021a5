// The suites' entry point. The application's own threads (cookie poll,
// update checks, reveal retries) live as long as the process, as they do in
// the application, so a suite ends the way the application does: without
// running static destructors and library exit handlers under their feet.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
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
