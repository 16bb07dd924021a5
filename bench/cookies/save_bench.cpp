// One save of the cookie cycle: filter, conversion and fingerprint alone
// (the common case, nothing to write), and with the sealed write.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "fotoloom/cookies/cookie_file.hpp"
#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/cookies/fingerprint.hpp"
#include "fotoloom/cookies/persist.hpp"
#include "shell/os.hpp"
#include "shell/protection/sealing_protection.hpp"
#include "shell/testing/test_shell.hpp"

namespace {

using namespace fotoloom::cookies;

// `count` cookies as a web view lists them: four in five of the service's domains.
std::vector<shell::Cookie> listed_cookies(int count) {
    // Picked by i % 5, so a list of 50 holds ten cookies of each domain, and ads.example.org is
    // the one outside the service.
    static const char* domains[] = {".fotoloom.com", "www.fotoloom.com", "img.fotoloomcdn.net",
                                    "fotoloom-id.com", "ads.example.org"};
    std::vector<shell::Cookie> cookies;
    for (int i = 0; i < count; ++i) {
        shell::Cookie c;
        // The index makes each name in a list different: i = 7 gives "cookie_7".
        c.name = std::to_string(i);
        c.name.insert(0, "cookie_");
        c.value = std::string(64, static_cast<char>('a' + i % 26));
        c.domain.emplace(domains[i % 5]);
        c.path.emplace(1, '/');
        // Indexes 0, 3, 6 and so on get a session expiry, 17 of a list of 50. The others expire
        // one second apart from a fixed moment. The sum is int arithmetic: its largest value here,
        // 1,900,004,999 for i = 4999, still fits in 32 bits.
        if (i % 3 == 0)
            c.expires = shell::SessionExpiry{};
        else
            c.expires = shell::CookieTime(std::chrono::seconds(1'900'000'000 + i));
        c.secure = true;
        c.same_site = shell::SameSite::lax;
        cookies.push_back(std::move(c));
    }
    return cookies;
}

// A randomly named temporary folder that is deleted with all its content on destruction. Declare
// it before whatever uses its path, since locals are destroyed in reverse order and the folder
// must go last.
class ScratchDir {
public:
    ScratchDir()
        : path_(std::filesystem::temp_directory_path() /
                ("fotoloom-bench-" + std::to_string(std::random_device{}()))) {
        // The folder has to exist before the machine-id file can be written into it.
        std::filesystem::create_directories(path_);
        (void)shell::os::write_file(path_ / "machine-id", "00112233445566778899aabbccddeeff\n");
    }
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void BM_SaveCycleWithoutWrite(benchmark::State& state) {
    const auto listed = listed_cookies(static_cast<int>(state.range(0)));
    // Filtered from the same list as the copy made in the loop, so the comparison has two equal
    // lists to go through.
    const auto saved = kept_cookies(listed);
    // Whole seconds since the epoch, read once here so that the clock call stays out of the timed
    // loop.
    const std::int64_t now =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
    for (auto _ : state) {
        const auto kept = kept_cookies(listed);
        const bool changed = worth_saving(saved, kept, now, ExpiryRule::tenth_of_lifetime);
        benchmark::DoNotOptimize(changed);
    }
    // Counts the cookies listed, not those kept: 50 per iteration for Arg(50), including the ones
    // the filter drops.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveCycleWithoutWrite)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_SaveCycleWithWrite(benchmark::State& state) {
    ScratchDir dir;
    // Made before the loop, so setting up the key store is not timed. The store works in the
    // scratch folder and is given the machine-id file written there.
    auto protection =
        shell::make_sealing_protection({shell::make_file_key_store(dir.path(), {dir.path() / "machine-id"})});
    const auto listed = listed_cookies(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto kept = kept_cookies(listed);
        // The fingerprint is not used further; passing it to DoNotOptimize keeps the compiler from
        // dropping the work being measured.
        benchmark::DoNotOptimize(cookie_fingerprint(kept));
        auto bytes = serialise_cookie_file(kept, *protection);
        // Each iteration writes to the same path, so after the first one the file already exists.
        auto written = write_cookie_file(dir.path() / "cookies.json", bytes.value());
        if (!written) state.SkipWithError(written.error().c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveCycleWithWrite)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The whole periodic save on the testing shell when nothing changed: the
// listing's hop to the main thread included.
void BM_PersistCookiesUnchanged(benchmark::State& state) {
    ScratchDir dir;
    shell::testing::TestShell shell;
    shell.set_app_data_dir(dir.path());
    for (const auto& cookie : listed_cookies(static_cast<int>(state.range(0)))) shell.put_cookie(cookie);
    shell::App app = shell.start(shell.builder());
    shell::Window window;
    // The window is declared outside and filled through a reference, so the code below relies on
    // the lambda having finished when on_main returns.
    shell.on_main([&] {
        shell::WindowOptions options;
        options.label = "main";
        window = app.create_window(options).value();
    });
    // The first save runs untimed and shares this state with the timed ones, so they follow a save
    // of the same cookies.
    CycleState cycle;
    (void)persist_cookies(app, window, cycle);
    for (auto _ : state) {
        auto saved = persist_cookies(app, window, cycle);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PersistCookiesUnchanged)->Arg(50)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
