// A file written piece by piece (Windows): written through the system's
// cache and flushed to disk when finished.
#include <windows.h>

#include "shell/os.hpp"

namespace shell::os {

namespace {

Error system_error(const char* step) {
    return error(std::string(step) + " failed (" + std::to_string(GetLastError()) + ")");
}

}  // namespace

struct StreamFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t size = 0;

    ~Handle() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

StreamFile::StreamFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
StreamFile::StreamFile(StreamFile&&) noexcept = default;
StreamFile& StreamFile::operator=(StreamFile&&) noexcept = default;
StreamFile::~StreamFile() = default;

Result<StreamFile> StreamFile::create(const std::filesystem::path& path) {
    auto handle = std::make_unique<Handle>();
    handle->file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle->file == INVALID_HANDLE_VALUE) return system_error("CreateFileW");
    return StreamFile(std::move(handle));
}

Result<void> StreamFile::write(std::string_view bytes) {
    if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) return error("file already closed");
    while (!bytes.empty()) {
        const DWORD part = DWORD(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle_->file, bytes.data(), part, &written, nullptr))
            return system_error("WriteFile");
        bytes.remove_prefix(written);
        handle_->size += written;
    }
    return success();
}

Result<void> StreamFile::finish() {
    if (!handle_ || handle_->file == INVALID_HANDLE_VALUE) return error("file already closed");
    const HANDLE file = handle_->file;
    handle_->file = INVALID_HANDLE_VALUE;
    const bool flushed = FlushFileBuffers(file);
    auto failure = flushed ? Result<void>() : Result<void>(system_error("FlushFileBuffers"));
    CloseHandle(file);
    return failure;
}

std::uint64_t StreamFile::size() const { return handle_ ? handle_->size : 0; }

// A StreamFile shares nothing while it is open, so the removal of one being
// written fails with a sharing violation.
bool remove_abandoned(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    FILETIME now_time{};
    GetSystemTimeAsFileTime(&now_time);
    const auto ticks = [](const FILETIME& t) {
        return (std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    constexpr std::uint64_t kMinute = 60ull * 10'000'000ull;  // in 100 ns
    const std::uint64_t now = ticks(now_time), written = ticks(info.ftLastWriteTime);
    if (written > now || now - written <= kMinute) return false;
    return DeleteFileW(path.c_str()) != 0;
}

}  // namespace shell::os
