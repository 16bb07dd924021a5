// The settings file after the process is killed (SIGKILL) at random moments
// while the user toggles the menu settings: always one valid, complete file.
// Every round first waits until a toggle has replaced the file, so that the
// kills land among the writes however slowly the machine runs. Then half the
// kills come after a random delay; the others right after one of the writes
// into the settings folder has begun, the moment at which a file written in
// place would be cut short. The toggler writes as on a slow disk
// (slow_disk.cpp), so that each write lasts long enough to be hit.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_directory.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int rounds = 30;
// Past this budget no further round starts once the first `min_rounds` are
// done; a slow machine thus runs fewer rounds, never fewer than that.
constexpr auto time_budget = std::chrono::seconds(120);
constexpr int min_rounds = 10;
// Bounds for what the toggler reports or writes; only a broken toggler comes near them.
constexpr int ready_timeout_ms = 60000;

// The file the test starts from: extra keys that every rewrite must keep,
// one of them large enough to take several pieces to write.
constexpr std::size_t large_value_size = 512u << 10;

std::string large_value() {
    std::string text(large_value_size, 'x');
    for (std::size_t i = 0; i < text.size(); i += 64) text[i] = char('a' + (i / 64) % 26);
    return text;
}

json initial_settings() {
    return {{"opacity", 0.8},
            {"alwaysOnTop", false},
            {"startMinimised", false},
            {"windowBounds", {{"x", 1}, {"y", 2}}},
            {"keep", {{"nested", {1, 2, "three"}}}},
            {"notes", large_value()}};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using Scratch = test_support::TempDir;

// The toggler, started with its stdout on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

Child start_toggler(const fs::path& folder) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program = SETTINGS_TOGGLER;
    std::string folder_arg = folder.string();
    char* argv[] = {program.data(), folder_arg.data(), nullptr};
    Child child;
    if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    child.out = fds[0];
    return child;
}

bool wait_ready(const Child& child) {
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, ready_timeout_ms) != 1) return false;
    char buffer[16] = {};
    return ::read(child.out, buffer, sizeof buffer - 1) > 0 && std::string(buffer).starts_with("ready");
}

// Watches the folder for writes (a truncation counts as one) and for files
// renamed into it.
class WriteWatch {
public:
    explicit WriteWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_MOVED_TO);
    }
    ~WriteWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    // Waits until `count` more write events have arrived; false on time-out.
    bool wait_writes(int count) {
        return wait([&](const inotify_event& event) { return (event.mask & IN_MODIFY) && --count == 0; });
    }

    // Waits until a file is renamed to `name`; false on time-out.
    bool wait_renamed_to(const std::string& name) {
        return wait([&](const inotify_event& event) {
            return (event.mask & IN_MOVED_TO) && event.len > 0 && name == event.name;
        });
    }

private:
    // Reads events until `done` says so; the events after it stay unread.
    template <class Done>
    bool wait(Done done) {
        for (;;) {
            while (!pending_.empty()) {
                const auto* event = reinterpret_cast<const inotify_event*>(pending_.data());
                const std::size_t size = sizeof(inotify_event) + event->len;
                const bool finished = done(*event);
                pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(size));
                if (finished) return true;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ready_timeout_ms) != 1) return false;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending_.insert(pending_.end(), buffer, buffer + n);
        }
    }

    int fd_;
    std::vector<char> pending_;
};

void kill_and_reap(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        ::waitpid(child.pid, &status, 0);
    }
    if (child.out >= 0) ::close(child.out);
}

// Whole and valid: one JSON object with the three settings of the right
// types and everything the first file carried beyond them.
::testing::AssertionResult complete_settings(const std::string& text) {
    const json file = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (file.is_discarded() || !file.is_object())
        return ::testing::AssertionFailure()
               << "not one JSON object (" << text.size() << " bytes): [" << text.substr(0, 200) << "]";
    if (!file.contains("opacity") || file["opacity"] != 0.8)
        return ::testing::AssertionFailure() << "opacity lost: " << text.substr(0, 200);
    for (const char* flag : {"alwaysOnTop", "startMinimised"}) {
        if (!file.contains(flag) || !file[flag].is_boolean())
            return ::testing::AssertionFailure() << flag << " lost: " << text.substr(0, 200);
    }
    if (file.value("windowBounds", json()) != json{{"x", 1}, {"y", 2}})
        return ::testing::AssertionFailure() << "windowBounds lost: " << text.substr(0, 200);
    if (file.value("keep", json()) != json{{"nested", {1, 2, "three"}}})
        return ::testing::AssertionFailure() << "extra key lost: " << text.substr(0, 200);
    if (file.value("notes", json()) != large_value())
        return ::testing::AssertionFailure() << "large extra key lost or cut short";
    return ::testing::AssertionSuccess();
}

TEST(SettingsFileUnderKill, StaysValidAndCompleteWhateverMomentTheProcessDies) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(0, 60);
    std::uniform_int_distribution<int> writes(1, 2);
    const auto deadline = std::chrono::steady_clock::now() + time_budget;
    int killed = 0;
    int changed = 0;  // rounds in which at least one toggle reached the file
    for (int round = 0; round < rounds && (round < min_rounds || std::chrono::steady_clock::now() < deadline);
         ++round) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path().empty());
        const fs::path file = scratch.path() / "settings.json";
        std::ofstream(file) << initial_settings().dump(2);

        Child child = start_toggler(scratch.path());
        ASSERT_GT(child.pid, 0) << "cannot start " << SETTINGS_TOGGLER;
        const bool ready = wait_ready(child);
        // Set up once the toggler runs: what its start-up wrote is not a toggle.
        WriteWatch watch(scratch.path());
        const bool toggled = ready && watch.wait_renamed_to("settings.json");
        bool writing = true;
        if (toggled && round % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        } else if (toggled) {
            writing = watch.wait_writes(writes(random));
        }
        kill_and_reap(child);
        ASSERT_TRUE(ready) << "the toggler did not start";
        ASSERT_TRUE(toggled) << "no toggle reached the settings file";
        ASSERT_TRUE(writing) << "the toggler wrote nothing";
        ++killed;

        const std::string text = read_text(file);
        ASSERT_TRUE(complete_settings(text)) << "after a kill in round " << round;
        const json settings = json::parse(text);
        if (settings["alwaysOnTop"] == true || settings["startMinimised"] == true) ++changed;
    }
    EXPECT_GE(killed, min_rounds);
    // The kills must have landed among the writes, not before the first one.
    EXPECT_GT(changed, 0);
}

}  // namespace
