// The settings file as the tray base loads it at start: any bytes on disk
// must give either settings or an error, never a crash, and what a load
// leaves on disk must load again to the same settings.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tray_base/settings.hpp"

namespace fs = std::filesystem;

namespace {

// The private folder goes when the fuzzer exits at the end of its time or
// runs (a crash aborts and leaves it behind).
void remove_at_exit(const fs::path& folder) {
    static fs::path removed;
    removed = folder;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(removed, ec);
    });
}

// A private folder, on a memory file system when there is one: every load of
// an invalid file writes the defaults and flushes them.
fs::path settings_file() {
    static const fs::path path = [] {
        const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path folder = base / ("fotoloom-fuzz-settings-" + std::to_string(getpid()));
        fs::create_directories(folder);
        remove_at_exit(folder);
        return folder / "settings.json";
    }();
    return path;
}

void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path path = settings_file();
    write_bytes(path, data, size);
    auto first = tray_base::load_settings(path, {});
    auto second = tray_base::load_settings(path, {});
    if (first.ok() != second.ok()) std::abort();
    if (first.ok() && !(*first == *second)) std::abort();
    if (first.ok()) (void)tray_base::settings_payload(*first);
    return 0;
}
