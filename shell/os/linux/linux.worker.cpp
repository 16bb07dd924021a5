// Workers on POSIX systems: a child process started from this process's own
// executable image, talking over one socket pair (the child's standard input
// and output).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "shell/worker.hpp"
#include "shell/worker_marker.hpp"

extern char** environ;

namespace shell {

namespace {

// Closes a descriptor once.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        reset();
        fd_ = other.fd_;
        other.fd_ = -1;
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

std::string system_text(int code) { return std::strerror(code); }

// An executable image in an anonymous in-memory file, sealed against
// change; started through its /proc/self/fd path.
Result<void> image_file(std::string_view image, Fd& file) {
    file = Fd(::memfd_create("update-worker", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (file.get() < 0) return error("start worker: " + system_text(errno));
    while (!image.empty()) {
        const ssize_t n = ::write(file.get(), image.data(), image.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error("start worker: " + system_text(errno));
        image.remove_prefix(std::size_t(n));
    }
    ::fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return success();
}

// An image carried in the program's read-only data was read in to be
// copied: its pages need not stay resident in this process. (Only a hint:
// the pages are read in again should they be touched.)
void let_go_of(std::string_view image) {
#if defined(MADV_PAGEOUT)
    const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(image.data()) + page - 1) / page * page;
    const auto end = (std::uintptr_t(image.data()) + image.size()) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_PAGEOUT);
#else
    (void)image;
#endif
}

// The program to start: the one named, the image given, or else the
// running image itself (also when its file has been replaced since, and
// when the image cannot be put in a memory file: it serves the worker too).
std::string program_path(const WorkerOptions& options, Fd& image) {
    if (!options.program.empty()) return options.program.string();
    if (!options.image.empty() && image_file(options.image, image)) {
        let_go_of(options.image);
        return "/proc/self/fd/" + std::to_string(image.get());
    }
    return "/proc/self/exe";
}

// Starts the worker with `child_end` as its standard input and output, with
// an empty signal mask and SIGPIPE at its default.
Result<pid_t> spawn(const std::string& program, const std::string& role, int child_end) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, child_end, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, child_end, STDOUT_FILENO);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program, kWorkerMarker, role};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return error("start worker: " + system_text(rc));
    return pid;
}

// Sends the whole request, then ends the child's input. A child that has
// already gone is found out by its exit status, not here.
void send_request(int fd, const std::string& request) {
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    ::shutdown(fd, SHUT_WR);
}

// Hands each complete line to `on_line` until the child closes its output.
void read_lines(int fd, const std::function<void(std::string_view line)>& on_line) {
    std::string pending;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, std::size_t(n));
        std::size_t start = 0;
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            on_line(std::string_view(pending).substr(start, end - start));
            start = end + 1;
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) on_line(pending);
}

Result<void> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return error("wait for worker: " + system_text(errno));
    }
    if (WIFSIGNALED(status)) return error("worker ended by signal " + std::to_string(WTERMSIG(status)));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return error("worker ended with status " + std::to_string(WEXITSTATUS(status)));
    return success();
}

}  // namespace

Result<void> run_worker(const WorkerRole& role, const std::string& request,
                        const std::function<void(std::string_view line)>& on_line,
                        const WorkerOptions& options) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return error("start worker: " + system_text(errno));
    Fd ours(ends[0]);
    Fd theirs(ends[1]);
    Fd image;
    auto pid = spawn(program_path(options, image), role.name, theirs.get());
    if (!pid) return pid.err();
    theirs.reset();
    image.reset();
    send_request(ours.get(), request);
    read_lines(ours.get(), on_line);
    return wait_for(*pid);
}

}  // namespace shell
