/*
 * A static initialiser does the whole setup once: it picks a base, clears and makes the folder,
 * then registers its removal at exit.
 */
#include "fuzz_sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace test_support {

namespace fs = std::filesystem;

namespace {

void remove_at_exit(const fs::path& folder) {
    // Static because atexit takes a plain function pointer, so the lambda can capture nothing. It
    // is constructed before the handler is registered and therefore outlives the handler's run.
    static fs::path removed;
    removed = folder;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(removed, ec);
    });
}

}  // namespace

fs::path fuzz_sandbox(std::string_view name) {
    static const fs::path path = [name] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path folder =
            base / ("fotoloom-fuzz-" + std::string(name) + "-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        remove_at_exit(folder);
        return folder;
    }();
    return path;
}

}  // namespace test_support
