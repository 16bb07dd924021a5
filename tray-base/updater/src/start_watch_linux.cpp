// The watcher of a new version's first start on Linux: a process left
// behind by the update worker that outlives the application it replaces.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "shell/os.hpp"
#include "tray_base/updater/failed_update.hpp"
#include "tray_base/updater/start_check.hpp"

namespace tray_base::updater {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Waits until process `pid` has ended, at most `bound`.
void wait_for_end(pid_t pid, milliseconds bound) {
    if (pid <= 0) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        while (::poll(&ended, 1, static_cast<int>(bound.count())) < 0 && errno == EINTR) {
        }
        ::close(fd);
        return;
    }
    // Without process descriptors: until it is gone (a zombie counts as there).
    const auto deadline = steady_clock::now() + bound;
    while (::kill(pid, 0) == 0 && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
}

struct Argv {
    std::vector<std::string> words;
    std::vector<char*> pointers;
    Argv(const fs::path& program, const std::vector<std::string>& args) : words{program.string()} {
        words.insert(words.end(), args.begin(), args.end());
        for (auto& w : words) pointers.push_back(w.data());
        pointers.push_back(nullptr);
    }
};

// In the child, before the program runs: the user's own mask, not the
// private one of the application that left the watcher.
void give_file_mask(const StartCheck& check) {
    if (check.file_mask) ::umask(static_cast<mode_t>(*check.file_mask));
}

// Starts `program`, which then runs on its own.
void start(const StartCheck& check) {
    Argv argv(check.program, check.args);
    if (::fork() == 0) {
        give_file_mask(check);
        ::execv(argv.pointers[0], argv.pointers.data());
        ::_exit(127);
    }
}

std::string seconds_text(milliseconds wait) { return std::to_string(wait.count() / 1000) + " s"; }

std::string ended_text(const std::string& version, int status) {
    if (WIFSIGNALED(status)) return version + " ended at start by signal " + std::to_string(WTERMSIG(status));
    return version + " ended at start with status " + std::to_string(WEXITSTATUS(status));
}

// Starts the new version and waits for its signal; why it failed, or
// nothing when it confirmed its start.
std::optional<std::string> start_and_watch(const StartCheck& check) {
    Argv argv(check.program, check.args);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return "the start could not be watched: " + std::string(std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) return "the new version could not be started: " + std::string(std::strerror(errno));
    if (child == 0) {
        // Not before the event it is to set exists.
        char go = 0;
        while (::read(ready[0], &go, 1) < 0 && errno == EINTR) {
        }
        give_file_mask(check);
        ::execv(argv.pointers[0], argv.pointers.data());
        ::_exit(127);
    }
    ::close(ready[0]);
    auto event = shell::os::NamedEvent::create(started_event_name(check.identifier, unsigned(child)));
    (void)::write(ready[1], "g", 1);
    ::close(ready[1]);

    const auto deadline = steady_clock::now() + check.wait;
    while (event) {
        if (event->wait(milliseconds(100))) return std::nullopt;
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) return ended_text(check.version, status);
        if (steady_clock::now() >= deadline) break;
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (!event) return "the start could not be watched: " + event.error();
    return check.version + " did not confirm its start within " + seconds_text(check.wait);
}

void report(const StartCheck& check, const std::string& line) {
    if (!check.state_dir.empty()) append_update_log(check.state_dir, line);
    std::fputs(("[updater] " + line + "\n").c_str(), stderr);
}

}  // namespace

shell::Result<void> leave_start_watcher(const StartCheck& check) {
    const pid_t watcher = ::fork();
    if (watcher < 0) return shell::error(std::string("fork: ") + std::strerror(errno));
    if (watcher > 0) return shell::success();
    // Its own session, and no longer the worker's input and output, so that
    // the worker's caller sees the answer end; standard error stays the
    // application's.
    ::setsid();
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    run_start_check(check);
    std::fflush(nullptr);
    ::_exit(0);
}

void run_start_check(const StartCheck& check) {
    wait_for_end(static_cast<pid_t>(check.parent), check.wait);
    const auto failure = start_and_watch(check);
    std::error_code ec;
    if (!failure) {
        fs::remove(check.previous, ec);
        if (!check.state_dir.empty()) clear_failed_update(check.state_dir);
        if (!check.state_dir.empty())
            append_update_log(check.state_dir,
                              check.version + " installed, replacing " + check.previous_version);
        return;
    }
    std::string reason = *failure;
    fs::rename(check.previous, check.program, ec);
    if (ec) reason += "; the previous version could not be put back: " + ec.message();
    if (!check.state_dir.empty()) (void)record_failed_update(check.state_dir, {check.version, reason});
    report(check, check.version + " was not installed, " + check.previous_version + " kept: " + reason);
    start(check);
}

}  // namespace tray_base::updater
