// A whole file mapped read-only.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/os.hpp"

namespace shell::os {

struct MappedFile::Handle {
    void* address = nullptr;
    std::size_t size = 0;

    ~Handle() {
        if (address) ::munmap(address, size);
    }
};

MappedFile::MappedFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
MappedFile::MappedFile(MappedFile&&) noexcept = default;
MappedFile& MappedFile::operator=(MappedFile&&) noexcept = default;
MappedFile::~MappedFile() = default;

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return error(std::strerror(e));
    }
    auto handle = std::make_unique<Handle>();
    handle->size = std::size_t(st.st_size);
    if (handle->size > 0) {
        // Read once from start to end: the kernel reads ahead.
        void* address = ::mmap(nullptr, handle->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) {
            const int e = errno;
            ::close(fd);
            return error(std::strerror(e));
        }
        ::madvise(address, handle->size, MADV_SEQUENTIAL);
        handle->address = address;
    }
    ::close(fd);
    return MappedFile(std::move(handle));
}

std::string_view MappedFile::bytes() const {
    if (!handle_ || !handle_->address) return {};
    return {static_cast<const char*>(handle_->address), handle_->size};
}

}  // namespace shell::os
