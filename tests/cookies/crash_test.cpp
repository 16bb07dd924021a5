// A process killed at any moment while it saves never leaves a cookie file
// that is anything but one complete list.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#endif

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

#ifdef _WIN32
// The saving child, killed without warning as a crash would end it.
class Child {
public:
    Child(const std::filesystem::path& dir, const std::filesystem::path& machine_id) {
        std::wstring command = L"\"" + std::filesystem::path(COOKIE_SAVE_CHILD).wstring() + L"\" \"" +
                               dir.wstring() + L"\" \"" + machine_id.wstring() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info)) {
            CloseHandle(info.hThread);
            process_ = info.hProcess;
        }
    }
    ~Child() {
        if (process_) CloseHandle(process_);
    }
    bool started() const { return process_ != nullptr; }
    void kill() {
        TerminateProcess(process_, 9);
        WaitForSingleObject(process_, INFINITE);
    }

private:
    HANDLE process_ = nullptr;
};
#else
// The saving child, killed without warning as a crash would end it.
class Child {
public:
    Child(const std::filesystem::path& dir, const std::filesystem::path& machine_id) {
        std::string program = COOKIE_SAVE_CHILD, dir_arg = dir.string(), id_arg = machine_id.string();
        char* args[] = {program.data(), dir_arg.data(), id_arg.data(), nullptr};
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, args, environ) != 0) pid_ = -1;
    }
    bool started() const { return pid_ > 0; }
    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_ = -1;
};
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
    std::uniform_int_distribution<int> delay_ms(5, 120);
    std::set<std::string> generations_seen;
    int kills = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (kills < 40 && std::chrono::steady_clock::now() < until) {
        Child child(app_dir, machine_id);
        ASSERT_TRUE(child.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        child.kill();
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
