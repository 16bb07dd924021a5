// Verifying a 256 MiB release file, both signature kinds, beside `minisign -V`
// on the same file and signature. The in-memory rows are what the update
// flow does (the download is already in memory); the "from disk" row reads
// the file first, as the minisign tool must.

#include <benchmark/benchmark.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base64.hpp"
#include "shell/os.hpp"
#include "tray_base/updater/signature.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::base64;
using tray_base::updater::verify_signature;

// 268,435,456 bytes, a multiple of 8, which the fill loop in Fixture depends on.
constexpr std::size_t kFileSize = 256u << 20;

// A file that cannot be opened gives an empty string, not an error, so callers need another sign
// of failure, such as Fixture::ready.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// True only for a normal exit with status 0. A command ended by a signal, or one the shell cannot
// find (status 127), counts as failure.
bool run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One 256 MiB random file, a key pair and both signatures, made once.
struct Fixture {
    // Members are initialised in declaration order, so dir must stay above file, whose path is
    // built from it.
    fs::path dir = fs::temp_directory_path() / ("signature-bench-" + std::to_string(std::random_device{}()));
    fs::path file = dir / "release.bin";
    std::string data;
    std::string pubkey;
    std::string prehashed;
    std::string legacy;
    // Set only when all three minisign commands succeed; the benchmarks check it before they use
    // the key or the signatures.
    bool ready = false;

    Fixture() {
        fs::create_directories(dir);
        data.resize(kFileSize);
        // The fixed seed gives the same content on every run.
        std::mt19937_64 rng(42);
        // Copies eight bytes per step, 33,554,432 steps in all, and leaves no unfilled tail
        // because the size divides by 8.
        for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
            const auto v = rng();
            std::memcpy(data.data() + i, &v, 8);
        }
        // The temporary stream is closed at the end of this statement, so the data is flushed
        // before minisign opens the file.
        std::ofstream(file, std::ios::binary).write(data.data(), std::streamsize(data.size()));
        const std::string d = dir.string();
        // The order matters: both signatures need the secret key made first, and && stops at the
        // first failure. -W makes a key without a password, so no prompt holds up the run; -l asks
        // for the legacy signature.
        ready = run("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null 2>&1") &&
                run("minisign -S -s " + d + "/key.sec -m " + file.string() + " -x " + d +
                    "/prehashed.sig >/dev/null 2>&1") &&
                run("minisign -S -l -s " + d + "/key.sec -m " + file.string() + " -x " + d +
                    "/legacy.sig >/dev/null 2>&1");
        // The whole text of each file is encoded, comment lines included, as this is the form
        // handed to verify_signature.
        pubkey = base64(read_all(dir / "key.pub"));
        prehashed = base64(read_all(dir / "prehashed.sig"));
        legacy = base64(read_all(dir / "legacy.sig"));
    }
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Built on the first call and kept until the program exits. Callers fetch it before their timing
// loop, so the slow set-up is not measured.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void finish(benchmark::State& state) {
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFileSize));
}

void verify_in_memory(benchmark::State& state, bool legacy) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("minisign could not make the key or the signatures");
    for (auto _ : state) {
        auto ok = verify_signature(f.data, f.pubkey, legacy ? f.legacy : f.prehashed);
        // Returning here also skips finish(), so a failed run reports no throughput.
        if (!ok) return state.SkipWithError(ok.error().c_str());
    }
    finish(state);
}

void updater_prehashed_in_memory(benchmark::State& state) { verify_in_memory(state, false); }
void updater_legacy_in_memory(benchmark::State& state) { verify_in_memory(state, true); }

void updater_prehashed_from_disk(benchmark::State& state) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("minisign could not make the key or the signatures");
    for (auto _ : state) {
        // Read anew in every iteration, so the timing covers loading the file as well as checking
        // it.
        auto bytes = shell::os::read_file(f.file);
        if (!bytes) return state.SkipWithError(bytes.error().c_str());
        auto ok = verify_signature(*bytes, f.pubkey, f.prehashed);
        if (!ok) return state.SkipWithError(ok.error().c_str());
    }
    finish(state);
}

// The signature argument is a file name inside the fixture's folder. Each iteration starts a shell
// and the tool, so their start-up is part of the time.
void minisign_tool(benchmark::State& state, const char* signature) {
    auto& f = fixture();
    if (!f.ready) return state.SkipWithError("minisign could not make the key or the signatures");
    const std::string d = f.dir.string();
    const std::string command = "minisign -V -q -p " + d + "/key.pub -m " + f.file.string() + " -x " + d +
                                "/" + signature + " >/dev/null 2>&1";
    for (auto _ : state) {
        if (!run(command)) return state.SkipWithError("minisign -V refused the signature");
    }
    finish(state);
}

void minisign_tool_prehashed(benchmark::State& state) { minisign_tool(state, "prehashed.sig"); }
void minisign_tool_legacy(benchmark::State& state) { minisign_tool(state, "legacy.sig"); }

// Wall-clock time is needed for a fair comparison, because the tool's work happens in a child
// process that this process's CPU time leaves out. Five fixed iterations put 1,280 MiB through
// each row.
BENCHMARK(updater_prehashed_in_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(updater_prehashed_from_disk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(minisign_tool_prehashed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(updater_legacy_in_memory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(minisign_tool_legacy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
