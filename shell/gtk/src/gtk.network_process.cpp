/*
 * Finds the WebKit network process among this process's direct children by scanning /proc, then
 * holds a pidfd for it whose readiness means that the process has ended. The main loop reports an
 * end through `on_ended`, and `check` polls the same descriptors without waiting; both lead to
 * `ended`, which drops the entry before it runs the callback. `watched_` owns each pidfd and the
 * id of its loop source.
 */
#include "gtk.network_process.hpp"

#include <glib-unix.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace shell::gtk {

namespace {

// The kernel keeps 15 characters of "WebKitNetworkProcess".
constexpr std::string_view network_process_name = "WebKitNetworkPr";

struct ProcessStat {
    std::string name;
    pid_t parent = 0;
};

// /proc/PID/stat: "PID (NAME) STATE PPID ..."; the name may hold spaces and
// parentheses, so it ends at the last ")".
bool read_stat(pid_t pid, ProcessStat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // For "42 (a) b) S 7", `open` is 3 and `close` is 8, so the name is the 4 characters "a) b",
    // and the rest gives state "S" and parent 7. A process that is already gone leaves the text
    // empty, and the result is false.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    out.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    rest >> state >> out.parent;
    return bool(rest);
}

bool is_our_network_process(pid_t pid) {
    ProcessStat stat;
    return read_stat(pid, stat) && stat.parent == getpid() && stat.name.starts_with(network_process_name);
}

std::vector<pid_t> network_processes() {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        pid_t pid = 0;
        const auto [end, failed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // The whole name has to be a number: "123" passes, while "self" and "12a" are skipped.
        if (failed != std::errc{} || end != name.data() + name.size()) continue;
        if (is_our_network_process(pid)) found.push_back(pid);
    }
    return found;
}

// Gives -1 on failure. A pidfd stays tied to its process even when the number is used again.
int open_pidfd(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

bool has_ended(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

}  // namespace

NetworkProcessWatch::NetworkProcessWatch(std::function<void()> ended) : ended_(std::move(ended)) {}

NetworkProcessWatch::~NetworkProcessWatch() {
    for (auto& [pid, w] : watched_) {
        g_source_remove(w.source);
        close(w.pidfd);
    }
}

void NetworkProcessWatch::find() {
    for (pid_t pid : network_processes()) {
        if (watched_.contains(pid)) continue;
        const int pidfd = open_pidfd(pid);
        if (pidfd < 0) continue;
        // The number may have gone to another process between the two looks.
        if (!is_our_network_process(pid)) {
            close(pidfd);
            continue;
        }
        watched_[pid] = Watched{pidfd, g_unix_fd_add(pidfd, G_IO_IN, on_ended, this)};
    }
}

void NetworkProcessWatch::check() {
    // Collected first, because `ended` erases from the map this loop walks.
    std::vector<int> gone;
    for (const auto& [pid, w] : watched_)
        if (has_ended(w.pidfd)) gone.push_back(w.pidfd);
    for (int pidfd : gone) ended(pidfd);
}

gboolean NetworkProcessWatch::on_ended(gint fd, GIOCondition, gpointer self) {
    auto* watch = static_cast<NetworkProcessWatch*>(self);
    for (auto& [pid, w] : watch->watched_)
        if (w.pidfd == fd) w.source = 0;  // removed by the return below
    watch->ended(fd);
    return G_SOURCE_REMOVE;
}

void NetworkProcessWatch::ended(int pidfd) {
    for (auto it = watched_.begin(); it != watched_.end(); ++it) {
        if (it->second.pidfd != pidfd) continue;
        std::fprintf(stderr, "[shell] the web view's network process (%d) ended\n", int(it->first));
        // Still set when the end was found by `check`; `on_ended` has zeroed it, as its return
        // value removes the source.
        if (it->second.source) g_source_remove(it->second.source);
        close(pidfd);
        watched_.erase(it);
        // Runs after the erase, with the iterator no longer used, so the callback may call `find`
        // and change the map.
        ended_();
        return;
    }
}

}  // namespace shell::gtk
