// Loading the settings file at start, and the save after a menu toggle
// (through a flushed temporary file and a rename).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tray_base/settings.hpp"

namespace {

namespace fs = std::filesystem;

// A file as a user's would look after some use: the three settings, window
// bounds and two keys of other versions.
constexpr const char* typical_file = R"({
  "opacity": 0.85,
  "alwaysOnTop": true,
  "startMinimised": false,
  "windowBounds": {
    "height": 900,
    "width": 1280,
    "x": 120,
    "y": 80
  },
  "lastTab": "library",
  "recent": [
    "album-1",
    "album-2"
  ]
})";

class Folder {
public:
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "bench-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path file() const { return path_ / "settings.json"; }

private:
    fs::path path_;
};

void load_settings(benchmark::State& state) {
    Folder folder;
    std::ofstream(folder.file()) << typical_file;
    for (auto _ : state) {
        auto settings = tray_base::load_settings(folder.file(), {});
        if (!settings) state.SkipWithError(settings.error().c_str());
        benchmark::DoNotOptimize(settings);
    }
}
BENCHMARK(load_settings)->Unit(benchmark::kMicrosecond);

void save_settings(benchmark::State& state) {
    Folder folder;
    std::ofstream(folder.file()) << typical_file;
    auto settings = tray_base::load_settings(folder.file(), {});
    if (!settings) {
        state.SkipWithError(settings.error().c_str());
        return;
    }
    for (auto _ : state) {
        settings->always_on_top = !settings->always_on_top;
        auto saved = tray_base::save_settings(folder.file(), *settings);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
}
BENCHMARK(save_settings)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
