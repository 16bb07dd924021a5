#pragma once
// The check of a new version's first start: the event the new copy sets,
// and on Linux the watcher that waits for it. The protocol, and who checks
// on each platform, is written down in hand_over.hpp.

#include <chrono>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/result.hpp"

namespace tray_base::updater {

struct Updater;
struct Update;

// How long a new version has to confirm its start.
inline constexpr std::chrono::milliseconds kStartCheckWait{30'000};

// "<identifier>.started.<process id>".
std::string started_event_name(std::string_view identifier, unsigned long process_id);

// Tells whoever waits for this process that it has started. Queued to the
// main loop: it is sent once the setup step has returned and the loop runs.
void confirm_started(const shell::App& app);

struct StartCheck {
    std::filesystem::path program;   // the executable, the new version in place
    std::filesystem::path previous;  // the previous executable, kept beside it
    std::vector<std::string> args;   // the application's arguments, without the program
    std::string version;             // the new version
    std::string previous_version;
    std::string identifier;           // names the event
    std::filesystem::path state_dir;  // where the record and the log go; empty: nowhere
    unsigned long parent = 0;         // the process to wait for first (the application)
    std::chrono::milliseconds wait = kStartCheckWait;
    // The user's file mask, which the programs started get (the
    // application's own is private); none: the watcher's.
    std::optional<unsigned> file_mask;
};

nlohmann::json start_check_to_json(const StartCheck& check);
StartCheck start_check_from_json(const nlohmann::json& json);

// Where the previous executable is kept beside `target`.
std::filesystem::path previous_executable(const std::filesystem::path& target);

// Linux: after the new executable has replaced the running one (the
// previous kept), leaves the watcher behind through the update worker; it
// waits for this process to end. The error when the watcher cannot start
// (the hand-over then puts the previous executable back).
shell::Result<void> leave_start_watcher_for(const shell::App& app, const Updater& updater,
                                            const Update& update);

// The watcher: a process of its own (a new session, no standard input or
// output) forked from the calling one, which must have a single thread.
// It waits for `check.parent` to end (at most `check.wait`), then starts the
// program and runs the check. An error when it cannot fork.
shell::Result<void> leave_start_watcher(const StartCheck& check);
// The check itself, blocking: what the watcher runs.
void run_start_check(const StartCheck& check);

}  // namespace tray_base::updater
