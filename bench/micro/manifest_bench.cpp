// Reading a release manifest as the update check does: the body decoded as
// JSON, converted, and the release file chosen for this platform.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tray_base/updater/manifest.hpp"

namespace {

using namespace tray_base::updater;

// The signature text of a real release file is about 400 base64 characters.
std::string signature() { return std::string(404, 'A') + "="; }

std::string platform_entry(const std::string& name) {
    return "\"" + name +
           "\": {\"url\": \"https://github.com/fotoloomstudio-desktop/fotoloom/releases/download/v1.5.0/" +
           name + ".bin\", \"signature\": \"" + signature() + "\"}";
}

// A manifest with release notes and six platform entries.
std::string typical_manifest() {
    std::string notes(1500, 'n');
    std::string body = "{\"version\": \"v1.5.0\", \"notes\": \"" + notes +
                       "\", \"pub_date\": \"2026-01-31T12:00:00Z\", \"platforms\": {";
    const char* names[] = {"windows-x86_64-nsis",   "windows-x86_64-msi", "windows-x86_64",
                           "linux-x86_64-appimage", "linux-x86_64-deb",   "darwin-aarch64"};
    for (std::size_t i = 0; i < std::size(names); ++i) body += (i ? ", " : "") + platform_entry(names[i]);
    return body + "}}";
}

void parse_manifest_body(benchmark::State& state) {
    const std::string body = typical_manifest();
    const auto keys = platform_keys("windows", "x86_64", "nsis");
    for (auto _ : state) {
        auto manifest = parse_manifest(nlohmann::json::parse(body));
        if (!manifest) {
            state.SkipWithError(manifest.error().c_str());
            break;
        }
        auto file = choose_release_file(*manifest, keys);
        benchmark::DoNotOptimize(file);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(parse_manifest_body)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
