// Named events on Linux: a listening socket in the abstract namespace (no
// file, gone with the process); a connection to it sets the event.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "shell/os.hpp"

namespace shell::os {

struct NamedEvent::Handle {
    int socket = -1;
    bool set = false;
    ~Handle() {
        if (socket >= 0) ::close(socket);
    }
};

namespace {

// The abstract address: a leading NUL, then the name, without a terminator.
socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

Result<NamedEvent> NamedEvent::create(const std::string& name) {
    auto handle = std::make_unique<Handle>();
    handle->socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (handle->socket < 0) return error(std::strerror(errno));
    sockaddr_un address;
    const socklen_t length = abstract_address(name, address);
    if (::bind(handle->socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(handle->socket, 4) != 0)
        return error(std::strerror(errno));
    return NamedEvent(std::move(handle));
}

NamedEvent::NamedEvent(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
NamedEvent::NamedEvent(NamedEvent&&) noexcept = default;
NamedEvent& NamedEvent::operator=(NamedEvent&&) noexcept = default;
NamedEvent::~NamedEvent() = default;

bool NamedEvent::wait(std::chrono::milliseconds timeout) {
    if (handle_->set) return true;
    pollfd listening{handle_->socket, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&listening, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    const int connection = ::accept4(handle_->socket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    ::close(connection);
    handle_->set = true;
    return true;
}

void set_named_event(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address;
    const socklen_t length = abstract_address(name, address);
    // A listening socket takes the connection into its backlog at once.
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::close(fd);
}

}  // namespace shell::os
