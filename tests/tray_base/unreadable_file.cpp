/*
 * Puts something unopenable at a path for as long as a test needs it, then clears it or swaps in
 * real text. The constructor takes the path, `untouched()` asks whether what it put there is still
 * in place, and `release()` ends the hold and sets `released_`, so that the destructor does not
 * close or remove a second time. Ask `untouched()` before `release()`.
 */
#include "unreadable_file.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cstring>

#include "support.hpp"

namespace tray_base::test {

#if defined(_WIN32)

UnreadableFile::UnreadableFile(std::filesystem::path path) : path_(std::move(path)) {
    // Share mode 0 makes other opens fail while the handle lives. CREATE_ALWAYS empties an
    // existing file, so `untouched()` can take size 0 as the starting state.
    handle_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) ADD_FAILURE() << "cannot hold " << path_;
}

UnreadableFile::~UnreadableFile() {
    if (!released_) CloseHandle(handle_);
}

void UnreadableFile::release(const std::string& text) {
    DWORD written = 0;
    WriteFile(handle_, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(handle_);
    released_ = true;
}

// Held since it was made empty: a write while it was held would have failed.
bool UnreadableFile::untouched() const {
    std::error_code ec;
    return std::filesystem::file_size(path_, ec) == 0 && !ec;
}

#else

UnreadableFile::UnreadableFile(std::filesystem::path path) : path_(std::move(path)) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path_.string();
    // `>=` keeps one byte of `sun_path` for the terminating zero, which the copy below includes.
    if (socket_ < 0 || name.size() >= sizeof address.sun_path) {
        ADD_FAILURE() << "no socket for " << name;
        return;
    }
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "cannot put a socket at " << name;
}

UnreadableFile::~UnreadableFile() {
    if (socket_ >= 0) ::close(socket_);
    if (!released_) ::unlink(path_.c_str());
}

// The socket node has to go first: opening it for writing fails.
void UnreadableFile::release(const std::string& text) {
    ::unlink(path_.c_str());
    write_text(path_, text);
    released_ = true;
}

bool UnreadableFile::untouched() const { return std::filesystem::is_socket(path_); }

#endif

}  // namespace tray_base::test
