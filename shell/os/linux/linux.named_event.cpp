// Named events on Linux: a listening socket in a folder only this user can
// enter ("named-events" in the user's runtime folder, else in the user's
// cache folder); a connection from a process of the same user sets it.
// Not the abstract namespace: its names belong to nobody, so another user
// could take a name first, or connect and set the event.
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "shell/os.hpp"

namespace shell::os {

namespace fs = std::filesystem;

struct NamedEvent::Handle {
    int socket = -1;
    std::string path;
    bool set = false;
    ~Handle() {
        if (socket >= 0) ::close(socket);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

namespace {

// A folder of this user's that no other user can enter.
bool private_folder(const fs::path& folder) {
    struct stat st;
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

// Where the events live: the runtime folder when it is private (as it is
// made at login), else the cache folder, which lies in the user's home.
Result<fs::path> event_folder() {
    fs::path base;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && *runtime == '/' && private_folder(runtime))
        base = runtime;
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        base = cache;
    else if (const fs::path home = home_folder(); !home.empty())
        base = home / ".cache";
    else
        return error("no runtime or cache folder");
    const fs::path folder = base / "named-events";
    std::error_code ignored;
    fs::create_directories(base, ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error(std::strerror(errno));
    struct stat st;
    if (::lstat(folder.c_str(), &st) != 0) return error(std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return error(folder.string() + " is not this user's");
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return error(std::strerror(errno));
    return folder;
}

Result<socklen_t> address_of(const std::string& name, sockaddr_un& address, std::string& path) {
    auto folder = event_folder();
    if (!folder) return folder.err();
    path = (*folder / name).string();
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return error(path + ": the name is too long for a socket");
    std::memcpy(address.sun_path, path.data(), path.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
}

// Whether the process at the other end of `connection` is this user's.
bool same_user(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

}  // namespace

Result<NamedEvent> NamedEvent::create(const std::string& name) {
    auto handle = std::make_unique<Handle>();
    sockaddr_un address;
    std::string path;
    auto length = address_of(name, address, path);
    if (!length) return length.err();
    handle->socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle->socket < 0) return error(std::strerror(errno));
    // Left by a process of this user that ended without removing it.
    ::unlink(path.c_str());
    if (::bind(handle->socket, reinterpret_cast<sockaddr*>(&address), *length) != 0)
        return error(std::strerror(errno));
    handle->path = path;
    if (::listen(handle->socket, 4) != 0) return error(std::strerror(errno));
    return NamedEvent(std::move(handle));
}

NamedEvent::NamedEvent(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NamedEvent::NamedEvent(NamedEvent&&) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&&) noexcept = default;
NamedEvent::~NamedEvent() = default;

bool NamedEvent::wait(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    while (!handle_->set) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        pollfd listening{handle_->socket, POLLIN, 0};
        const int ready = ::poll(&listening, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        const int connection = ::accept4(handle_->socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        handle_->set = same_user(connection);
        ::close(connection);
    }
    return true;
}

void set_named_event(const std::string& name) {
    sockaddr_un address;
    std::string path;
    auto length = address_of(name, address, path);
    if (!length) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A listening socket takes the connection into its backlog at once.
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), *length);
    ::close(fd);
}

}  // namespace shell::os
