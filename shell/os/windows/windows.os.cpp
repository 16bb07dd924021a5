// The operating-system services on Windows. Paths reach the system as UTF-16
// through std::filesystem::path's native form.
#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <variant>

#include "shell/os.hpp"
#include "windows.text.hpp"

namespace shell::os {

namespace {

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (valid()) CloseHandle(h_);
    }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // Closes now, for the error of the close itself.
    bool close() {
        const bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// Others may read, write and rename or delete the file while it is open, as
// on POSIX systems: a reader never keeps a newer file from replacing it.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool transient_sharing_error(DWORD code) {
    return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

}  // namespace

unsigned long process_id() { return GetCurrentProcessId(); }

// Windows has no mode bits: a file in the user's own folders keeps the
// permissions of its folder, which give access to that user only.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, WriteOptions options) {
    Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, share_all, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return error(win::last_error_text());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), p, chunk, &written, nullptr)) return error(win::last_error_text());
        p += written;
        left -= written;
    }
    if (options.flush && !FlushFileBuffers(file.get())) return error(win::last_error_text());
    if (!file.close()) return error(win::last_error_text());
    return success();
}

namespace {

// One attempt: the whole file, or the system's error code.
std::variant<std::string, DWORD> read_once(const std::filesystem::path& path) {
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return GetLastError();
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) return GetLastError();
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

}  // namespace

// A program that holds the file without sharing it (an editor saving it, a
// backup or a scanner) keeps it from being read only for a moment: retries
// within about two seconds ride that out. Other errors are final at once.
Result<std::string> read_file(const std::filesystem::path& path) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(2);
    auto pause = milliseconds(5);
    for (;;) {
        auto read = read_once(path);
        if (auto* text = std::get_if<std::string>(&read)) return std::move(*text);
        const DWORD code = std::get<DWORD>(read);
        const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
        if (!held || steady_clock::now() >= deadline) return error(win::error_text(code));
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(100));
    }
}

// Windows runs a program by its name's extension; there is nothing to mark.
Result<void> make_executable(const std::filesystem::path& path) {
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return error(win::last_error_text());
    return success();
}

// A reader that opened the target without sharing deletion (another
// program, an antivirus scan) blocks the replacement only while it holds the
// file: a few retries within about two seconds ride that out.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(2);
    auto pause = milliseconds(5);
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return success();
        const DWORD code = GetLastError();
        if (!transient_sharing_error(code) || steady_clock::now() >= deadline)
            return error(win::error_text(code));
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, milliseconds(100));
    }
}

Result<bool> move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
    return error(win::error_text(code));
}

Result<bool> create_new_file(const std::filesystem::path& path) {
    Handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
        return error(win::error_text(code));
    }
    return true;
}

std::vector<std::string> command_line_arguments() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; argv && i < count; ++i) args.push_back(win::narrow(argv[i]));
    if (argv) LocalFree(argv);
    return args;
}

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = win::widen(name);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(length);
    return win::narrow(value);
}

// libarchive converts entry names to UTF-16 itself on Windows.
void with_utf8_names(const std::function<void()>& body) { body(); }

}  // namespace shell::os
