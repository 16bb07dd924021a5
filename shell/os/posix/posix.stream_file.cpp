// A file written piece by piece, with its data sent to disk while it grows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "shell/os.hpp"

namespace shell::os {

namespace {

// Data is sent to disk in windows of this size: one is being written while
// the one before it is waited for, so at most two are ever unwritten.
constexpr std::uint64_t kWindow = 1u << 20;
// Every so often the file's new blocks are committed as well, so that the
// final flush has little metadata left to commit.
constexpr std::uint64_t kCommitEvery = 32u << 20;

Error system_error() { return error(std::strerror(errno)); }

}  // namespace

struct StreamFile::Handle {
    int fd = -1;
    std::uint64_t size = 0;
    std::uint64_t sent = 0;  // end of the data already handed to the disk

    ~Handle() {
        if (fd >= 0) ::close(fd);
    }

    // Starts writing every full window and waits for the one before it.
    void write_back() {
#if defined(__linux__)
        while (size - sent >= kWindow) {
            ::sync_file_range(fd, off64_t(sent), off64_t(kWindow), SYNC_FILE_RANGE_WRITE);
            if (sent >= kWindow)
                ::sync_file_range(
                    fd, off64_t(sent - kWindow), off64_t(kWindow),
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            sent += kWindow;
            if (sent % kCommitEvery == 0) ::fdatasync(fd);
        }
#endif
    }
};

StreamFile::StreamFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StreamFile::StreamFile(StreamFile&&) noexcept = default;
StreamFile& StreamFile::operator=(StreamFile&&) noexcept = default;
StreamFile::~StreamFile() = default;

Result<StreamFile> StreamFile::create(const std::filesystem::path& path) {
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (handle->fd < 0) return system_error();
    // The lock marks the file as being written; it ends with the process.
    if (::flock(handle->fd, LOCK_EX) != 0) return system_error();
    return StreamFile(std::move(handle));
}

Result<void> StreamFile::write(std::string_view bytes) {
    if (!handle_ || handle_->fd < 0) return error("file already closed");
    while (!bytes.empty()) {
        const ssize_t n = ::write(handle_->fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error();
        }
        bytes.remove_prefix(std::size_t(n));
        handle_->size += std::uint64_t(n);
    }
    handle_->write_back();
    return success();
}

Result<void> StreamFile::finish() {
    if (!handle_ || handle_->fd < 0) return error("file already closed");
    const int fd = handle_->fd;
    handle_->fd = -1;
    if (::fsync(fd) != 0) {
        auto e = system_error();
        ::close(fd);
        return e;
    }
    if (::close(fd) != 0) return system_error();
    return success();
}

std::uint64_t StreamFile::size() const { return handle_ ? handle_->size : 0; }

bool remove_abandoned(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    bool removed = false;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::time(nullptr) - info.st_mtime > 60 &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

}  // namespace shell::os
