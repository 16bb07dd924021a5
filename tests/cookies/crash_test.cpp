// A process killed at any moment while it saves never leaves a cookie file
// that is anything but one complete list. Half the kills come at a random
// moment after the start, maybe before the first save; the others at a random
// moment after the child has reported a save of a generation that the file
// has not held yet, so that every such kill lands among the saves however
// slowly the machine runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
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

constexpr int rounds = 24;
// Bounds for what a child reports; only a broken child comes near them.
constexpr int report_timeout_ms = 60000;

// The saving child, started with its standard output on a pipe.
class Child {
public:
    Child(const std::filesystem::path& dir, const std::filesystem::path& machine_id) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string program = COOKIE_SAVE_CHILD, dir_arg = dir.string(), id_arg = machine_id.string();
        char* args[] = {program.data(), dir_arg.data(), id_arg.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Child() {
        kill();
        if (out_ >= 0) ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }

    // Waits until the child reports a save of `generation` or a later one;
    // the generation reported, or nullopt when none came in time.
    std::optional<long> wait_saved(long generation) {
        for (;;) {
            for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.starts_with("saved ")) {
                    const long saved = std::stol(line.substr(6));
                    if (saved >= generation) return saved;
                }
            }
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, report_timeout_ms) != 1) return std::nullopt;
            char buffer[512];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, std::size_t(n));
        }
    }

    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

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
    std::uniform_int_distribution<int> after_start_ms(5, 120);
    std::uniform_int_distribution<int> after_save_ms(0, 20);
    std::set<long> generations_seen;
    long newest = -1;  // the newest generation the file has held
    for (int round = 1; round <= rounds; ++round) {
        Child child(app_dir, machine_id);
        ASSERT_TRUE(child.started()) << "cannot start " << COOKIE_SAVE_CHILD;
        if (round % 2 == 0) {
            ASSERT_TRUE(child.wait_saved(newest + 1)) << "the child reported no save before kill " << round;
            std::this_thread::sleep_for(std::chrono::milliseconds(after_save_ms(random)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(after_start_ms(random)));
        }
        child.kill();

        auto bytes = shell::os::read_file(app_dir / "cookies.json");
        if (!bytes) continue;  // only before the first reported save
        auto cookies = parse_cookie_file(*bytes, *protection);
        ASSERT_TRUE(cookies.has_value()) << "after kill " << round << " the file does not parse";
        const std::string verdict = check_complete(*cookies);
        ASSERT_TRUE(verdict.starts_with("generation ")) << "after kill " << round << " the file " << verdict;
        const long generation = std::stol(verdict.substr(11));
        if (round % 2 == 0) {
            EXPECT_GT(generation, newest) << "a reported save is not in the file";
        }
        newest = std::max(newest, generation);
        generations_seen.insert(generation);
    }
    EXPECT_GE(generations_seen.size(), std::size_t(rounds / 2)) << "the children saved while they ran";
}

}  // namespace
}  // namespace fotoloom::cookies
