// A process killed at any moment while it saves never leaves a cookie file
// that is anything but one complete list.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <random>
#include <set>
#include <thread>

#include "fotoloom/cookies/cookie_text.hpp"
#include "save_child.hpp"
#include "shell/os.hpp"
#include "shell/protection/user_protection.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace fotoloom::cookies {
namespace {

pid_t spawn_child(const std::filesystem::path& dir, const std::filesystem::path& machine_id) {
    std::string program = COOKIE_SAVE_CHILD, dir_arg = dir.string(), id_arg = machine_id.string();
    char* args[] = {program.data(), dir_arg.data(), id_arg.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, args, environ), 0);
    return pid;
}

// The generation of a complete set, or an explanation of what is wrong.
std::string check_complete(const std::vector<StoredCookie>& cookies) {
    if (cookies.size() != crash_test::cookies_per_set)
        return "holds " + std::to_string(cookies.size()) + " cookies";
    const std::string generation = cookies[0].value.substr(0, cookies[0].value.find(':'));
    for (const auto& c : cookies)
        if (c.value.substr(0, c.value.find(':')) != generation) return "mixes two sets";
    return "generation " + generation;
}

TEST(CrashWhileSaving, TheFileAlwaysHoldsOneCompleteList) {
    testing::TempDir dir;
    const auto app_dir = dir.path() / "app";
    const auto machine_id = dir.path() / "machine-id";
    ASSERT_TRUE(shell::os::write_file(machine_id, "cafebabecafebabecafebabecafebabe\n").ok());
    auto protection = shell::make_sealing_protection({shell::make_file_key_store(app_dir, {machine_id})});

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(5, 120);
    std::set<std::string> generations_seen;
    int kills = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (kills < 40 && std::chrono::steady_clock::now() < until) {
        const pid_t child = spawn_child(app_dir, machine_id);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ++kills;

        auto bytes = shell::os::read_file(app_dir / "cookies.json");
        if (!bytes) continue;  // killed before its first save
        auto cookies = parse_cookie_file(*bytes, *protection);
        ASSERT_TRUE(cookies.has_value()) << "after kill " << kills << " the file does not parse";
        const std::string verdict = check_complete(*cookies);
        ASSERT_TRUE(verdict.starts_with("generation ")) << "after kill " << kills << " the file " << verdict;
        generations_seen.insert(verdict);
    }
    EXPECT_GE(kills, 10);
    EXPECT_GE(generations_seen.size(), 2u) << "the children saved while they ran";
}

}  // namespace
}  // namespace fotoloom::cookies
