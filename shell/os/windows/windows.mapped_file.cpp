// A whole file mapped read-only (Windows).
#include <windows.h>

#include "shell/os.hpp"

namespace shell::os {

struct MappedFile::Handle {
    const char* address = nullptr;
    std::size_t size = 0;

    ~Handle() {
        if (address) UnmapViewOfFile(address);
    }
};

MappedFile::MappedFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
MappedFile::MappedFile(MappedFile&&) noexcept = default;
MappedFile& MappedFile::operator=(MappedFile&&) noexcept = default;
MappedFile::~MappedFile() = default;

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return error("CreateFileW failed (" + std::to_string(GetLastError()) + ")");
    LARGE_INTEGER size{};
    auto handle = std::make_unique<Handle>();
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) {
        // The view keeps the mapping alive; both handles can go.
        const HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        if (mapping) {
            handle->address = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
            CloseHandle(mapping);
        }
        if (!handle->address) {
            const DWORD code = GetLastError();
            CloseHandle(file);
            return error("MapViewOfFile failed (" + std::to_string(code) + ")");
        }
        handle->size = std::size_t(size.QuadPart);
    }
    CloseHandle(file);
    return MappedFile(std::move(handle));
}

std::string_view MappedFile::bytes() const {
    if (!handle_ || !handle_->address) return {};
    return {handle_->address, handle_->size};
}

}  // namespace shell::os
