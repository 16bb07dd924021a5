// An update of a 256 MiB release served over loopback HTTPS, as the update
// flow installs it on Linux: the lean update worker the application carries
// (linked in here the same way) streams the release to its file while
// hashing it; the executable is then put in place and started again
// (recorded by the testing shell).
//
// Manual time: from the last byte received (the worker's report of it
// reaching this process) to the new executable launched, signature checked.
// Counters, in MiB: the peak memory the download and check add (this
// process's resident growth plus the worker's PSS), and the worker's own
// peaks.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "shell/testing/test_shell.hpp"
#include "shell/worker.hpp"
#include "support/updater_fixtures.hpp"
#include "tray_base/updater/flow.hpp"
#include "tray_base/updater/install.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tray_base::updater;
using namespace updater_test;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReleaseSize = 256u << 20;
constexpr double kMiB = 1024.0 * 1024.0;

// --- memory ------------------------------------------------------------------

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A "Name:   123 kB" field of a /proc file, in bytes; 0 when absent.
double field_bytes(const std::string& text, const std::string& name) {
    const auto at = text.find("\n" + name + ":");
    const auto start =
        at == std::string::npos ? (text.starts_with(name + ":") ? 0 : std::string::npos) : at + 1;
    if (start == std::string::npos) return 0;
    return std::strtod(text.c_str() + start + name.size() + 1, nullptr) * 1024.0;
}

// The worker processes among this process's children (not the server).
std::vector<std::string> worker_pids() {
    std::vector<std::string> pids;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::istringstream children(read_text(task.path() / "children"));
        for (std::string pid; children >> pid;) {
            if (!read_text("/proc/" + pid + "/comm").starts_with("python")) pids.push_back(pid);
        }
    }
    return pids;
}

struct MemoryPeaks {
    double added = 0;  // this process's growth plus the workers' PSS
    double worker_pss = 0;
    double worker_rss = 0;
    double worker_dirty = 0;  // private dirty: the worker's own pages
    double own_growth = 0;
};

// Samples memory every millisecond until stopped.
class MemorySampler {
public:
    MemorySampler() : base_(own_rss()), thread_([this] { loop(); }) {}
    ~MemorySampler() { stop(); }
    MemoryPeaks stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        return peaks_;
    }

private:
    static double own_rss() { return field_bytes(read_text("/proc/self/status"), "VmRSS"); }

    void loop() {
        while (running_) {
            const double growth = own_rss() - base_;
            double pss = 0;
            for (const auto& pid : worker_pids()) {
                const std::string rollup = read_text("/proc/" + pid + "/smaps_rollup");
                pss += field_bytes(rollup, "Pss");
                peaks_.worker_rss = std::max(peaks_.worker_rss, field_bytes(rollup, "Rss"));
                peaks_.worker_dirty = std::max(peaks_.worker_dirty, field_bytes(rollup, "Private_Dirty"));
            }
            peaks_.worker_pss = std::max(peaks_.worker_pss, pss);
            peaks_.own_growth = std::max(peaks_.own_growth, growth);
            peaks_.added = std::max(peaks_.added, growth + pss);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    double base_;
    MemoryPeaks peaks_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

// --- the release and its server ------------------------------------------------

struct Release {
    TempDir dir;
    MinisignKey key;
    HttpsServer server;
    Update update;
    std::string error;

    Release() {
        // An ELF header, then bytes that do not compress.
        std::string bytes(kReleaseSize, '\0');
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const auto v = rng();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        std::memcpy(bytes.data(),
                    "\x7F"
                    "ELF",
                    4);
        const fs::path file = dir.path() / "release.bin";
        write_file(file, bytes);
        server.serve("release.bin", bytes);
        update =
            Update{"1.5.0", "1.4.0", {server.url("release.bin"), key.sign(file)}, std::nullopt, std::nullopt};
    }
};

Release& release() {
    static Release r;
    return r;
}

void update_256mib(benchmark::State& state) {
    auto& r = release();
    auto u = create_updater(updater_config("1.4.0", {r.server.url("latest.json")}, r.key.pubkey_base64()));
    if (!u) return state.SkipWithError(u.error().c_str());

    MemoryPeaks peaks;
    double slowest_ms = 0;
    for (auto _ : state) {
        TempDir install;
        const fs::path exe = install.path() / "fotoloom";
        fs::copy_file("/bin/true", exe);
        shell::testing::TestShell shell;
        shell.set_executable_path(exe);
        shell::App app = shell.start(shell.builder(), {}, {exe.string(), "--start-minimised"});

        Clock::time_point last_byte;
        MemorySampler sampler;
        const auto downloaded = hidden_unique_sibling(exe);
        auto installed = download_release_in_worker(*u, r.update, downloaded);
        last_byte = Clock::now();
        if (installed) installed = replace_executable_file(downloaded, exe);
        const auto launched = Clock::now();
        const MemoryPeaks run = sampler.stop();
        if (!installed) return state.SkipWithError(installed.error().c_str());
        if (fs::file_size(exe) != kReleaseSize)
            return state.SkipWithError("the new executable is not in place");
        const std::chrono::duration<double> tail = launched - last_byte;
        state.SetIterationTime(tail.count());
        slowest_ms = std::max(slowest_ms, tail.count() * 1e3);
        peaks.added = std::max(peaks.added, run.added);
        peaks.worker_pss = std::max(peaks.worker_pss, run.worker_pss);
        peaks.worker_rss = std::max(peaks.worker_rss, run.worker_rss);
        peaks.worker_dirty = std::max(peaks.worker_dirty, run.worker_dirty);
        peaks.own_growth = std::max(peaks.own_growth, run.own_growth);
    }
    // The report reads these two: the slowest tail of the runs and their highest peak.
    state.counters["last_byte_to_installer_ms"] = slowest_ms;
    state.counters["peak_added_mib"] = peaks.added / kMiB;
    state.counters["worker_pss_MiB"] = peaks.worker_pss / kMiB;
    state.counters["worker_rss_MiB"] = peaks.worker_rss / kMiB;
    state.counters["worker_private_dirty_MiB"] = peaks.worker_dirty / kMiB;
    state.counters["own_growth_MiB"] = peaks.own_growth / kMiB;
}

BENCHMARK(update_256mib)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Where the lean worker cannot start from memory, this program is the worker.
    const shell::WorkerRole workers[] = {worker_role()};
    if (const auto status = shell::serve_worker(argc, argv, workers)) return *status;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
