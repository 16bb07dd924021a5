// The settings file as the tray base loads it at start: any bytes on disk
// must give either settings or an error, never a crash, and what a load
// leaves on disk must load again to the same settings.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_sandbox.hpp"
#include "tray_base/settings.hpp"

namespace fs = std::filesystem;

namespace {

// Every load of an invalid file writes the defaults and flushes them.
fs::path settings_file() { return test_support::fuzz_sandbox("settings") / "settings.json"; }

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
