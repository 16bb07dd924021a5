// A process killed at any moment while it saves never leaves a cookie file
// that is anything but one complete list. Half the kills come at a random
// moment after the start, maybe before the first save; the others at a random
// moment after the child has reported a save of a generation that the file
// has not held yet, so that every such kill lands among the saves however
// slowly the machine runs.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "fotoloom/cookies/cookie_text.hpp"
#include "save_child.hpp"
#include "shell/os.hpp"
#ifdef _WIN32
#include "shell/protection/user_protection.hpp"
#else
#include "shell/protection/sealing_protection.hpp"
#endif
#include "temp_dir.hpp"

#ifndef _WIN32
extern char** environ;
#endif

namespace fotoloom::cookies {
namespace {

constexpr int rounds = 24;
// Bounds for what a child reports; only a broken child comes near them.
constexpr auto report_timeout = std::chrono::seconds(60);

// The saving child, started with its standard output on a pipe, killed
// without warning as a crash would end it.
class Child {
public:
    Child(const std::filesystem::path& dir, const std::filesystem::path& machine_id) { start(dir, machine_id); }
    ~Child() {
        kill();
        close_output();
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const;

    // Waits until the child reports a save of `generation` or a later one;
    // the generation reported, or nullopt when none came in time.
    std::optional<long> wait_saved(long generation) {
        const auto deadline = std::chrono::steady_clock::now() + report_timeout;
        for (;;) {
            for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
                const std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (line.starts_with("saved ")) {
                    const long saved = std::stol(line.substr(6));
                    if (saved >= generation) return saved;
                }
            }
            if (!read_more(deadline)) return std::nullopt;
        }
    }

    void kill();

private:
    void start(const std::filesystem::path& dir, const std::filesystem::path& machine_id);
    // Appends what the child wrote next to `pending_`; false at its end or
    // past the deadline.
    bool read_more(std::chrono::steady_clock::time_point deadline);
    void close_output();

    std::string pending_;
#ifdef _WIN32
    HANDLE process_ = nullptr;
    HANDLE out_ = nullptr;
#else
    pid_t pid_ = -1;
    int out_ = -1;
#endif
};

#ifdef _WIN32
void Child::start(const std::filesystem::path& dir, const std::filesystem::path& machine_id) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE write_end = nullptr;
    if (!CreatePipe(&out_, &write_end, &inherit, 0)) return;
    SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    std::wstring command = L"\"" + std::filesystem::path(COOKIE_SAVE_CHILD).wstring() + L"\" \"" + dir.wstring() +
                           L"\" \"" + machine_id.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
    CloseHandle(write_end);
}

bool Child::started() const { return process_ != nullptr; }

bool Child::read_more(std::chrono::steady_clock::time_point deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr)) return false;  // the child ended
        if (available > 0) {
            char buffer[512];
            DWORD n = 0;
            if (!ReadFile(out_, buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
            pending_.append(buffer, n);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void Child::kill() {
    if (!process_) return;
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
}

void Child::close_output() {
    if (out_) CloseHandle(out_);
    out_ = nullptr;
}
#else
void Child::start(const std::filesystem::path& dir, const std::filesystem::path& machine_id) {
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

bool Child::started() const { return pid_ > 0; }

bool Child::read_more(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, int(left.count())) != 1) return false;
    char buffer[512];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, std::size_t(n));
    return true;
}

void Child::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void Child::close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}
#endif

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
#ifdef _WIN32
    auto protection = shell::make_user_protection(app_dir);
#else
    auto protection = shell::make_sealing_protection({shell::make_file_key_store(app_dir, {machine_id})});
#endif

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
