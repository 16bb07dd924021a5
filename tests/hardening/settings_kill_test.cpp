// The settings file after the process is killed (SIGKILL) at random moments
// while the user toggles the menu settings: always one valid, complete file.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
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

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int rounds = 40;
constexpr auto time_budget = std::chrono::seconds(120);
constexpr int ready_timeout_ms = 60000;

// The file the test starts from: extra keys that every rewrite must keep,
// one of them large, so that writing the file takes long enough for kills
// to land in the middle of it.
constexpr int history_entries = 8000;

std::string history_entry(int i) { return "album-" + std::to_string(i); }

json initial_settings() {
    json history = json::array();
    for (int i = 0; i < history_entries; ++i) history.push_back(history_entry(i));
    return {{"opacity", 0.8},
            {"alwaysOnTop", false},
            {"startMinimised", false},
            {"windowBounds", {{"x", 1}, {"y", 2}}},
            {"keep", {{"nested", {1, 2, "three"}}}},
            {"history", history}};
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class Scratch {
public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "settings-kill-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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
    const json history = file.value("history", json());
    if (!history.is_array() || history.size() != history_entries ||
        history.back() != history_entry(history_entries - 1))
        return ::testing::AssertionFailure() << "large extra key lost or cut short";
    return ::testing::AssertionSuccess();
}

TEST(SettingsFileUnderKill, StaysValidAndCompleteWhateverMomentTheProcessDies) {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(0, 60);
    const auto deadline = std::chrono::steady_clock::now() + time_budget;
    int killed = 0;
    int changed = 0;  // rounds in which at least one toggle reached the file
    for (int round = 0; round < rounds && std::chrono::steady_clock::now() < deadline; ++round) {
        Scratch scratch;
        ASSERT_FALSE(scratch.path().empty());
        const fs::path file = scratch.path() / "settings.json";
        std::ofstream(file) << initial_settings().dump(2);

        Child child = start_toggler(scratch.path());
        ASSERT_GT(child.pid, 0) << "cannot start " << SETTINGS_TOGGLER;
        const bool ready = wait_ready(child);
        if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        kill_and_reap(child);
        ASSERT_TRUE(ready) << "the toggler did not start";
        ++killed;

        const std::string text = read_text(file);
        ASSERT_TRUE(complete_settings(text)) << "after a kill in round " << round;
        const json settings = json::parse(text);
        if (settings["alwaysOnTop"] == true || settings["startMinimised"] == true) ++changed;
    }
    EXPECT_GE(killed, 10);
    // The kills must have landed among the writes, not before the first one.
    EXPECT_GT(changed, 0);
}

}  // namespace
