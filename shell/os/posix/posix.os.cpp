#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "shell/os.hpp"

namespace shell::os {

namespace {

// The calling thread's locale with LC_CTYPE switched to C.UTF-8 for the
// guard's life; nothing changes when the locale is UTF-8 already or the
// system lacks C.UTF-8.
class ThreadUtf8Ctype {
public:
    ThreadUtf8Ctype() {
        if (std::string_view(::nl_langinfo(CODESET)) == "UTF-8") return;
        locale_t base = ::duplocale(::uselocale(static_cast<locale_t>(0)));
        if (base == static_cast<locale_t>(0)) return;
        locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
        if (locale_ == static_cast<locale_t>(0)) {
            ::freelocale(base);
            return;
        }
        previous_ = ::uselocale(locale_);
    }
    ~ThreadUtf8Ctype() {
        if (locale_ == static_cast<locale_t>(0)) return;
        ::uselocale(previous_);
        ::freelocale(locale_);
    }
    ThreadUtf8Ctype(const ThreadUtf8Ctype&) = delete;
    ThreadUtf8Ctype& operator=(const ThreadUtf8Ctype&) = delete;

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, WriteOptions options) {
    const mode_t mode = options.private_to_user ? 0600 : 0666;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return error(std::strerror(errno));
    // An existing file keeps its mode on open; narrow it when it must be private.
    if (options.private_to_user && ::fchmod(fd, 0600) != 0) {
        int e = errno;
        ::close(fd);
        return error(std::strerror(e));
    }
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return error(std::strerror(e));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (options.flush && ::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return error(std::strerror(e));
    }
    if (::close(fd) != 0) return error(std::strerror(errno));
    return success();
}

Result<std::string> read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error(std::strerror(errno));
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return error(std::strerror(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return error(std::strerror(errno));
    return success();
}

// A hard link, unlike rename, never replaces what it finds.
Result<bool> move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        return error(std::strerror(errno));
    }
    ::unlink(from.c_str());
    return true;
}

Result<bool> create_new_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return error(std::strerror(errno));
    }
    ::close(fd);
    return true;
}

Result<void> make_executable(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), 0755) != 0) return error(std::strerror(errno));
    return success();
}

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }
void with_utf8_names(const std::function<void()>& body) {
    const ThreadUtf8Ctype utf8;
    body();
}

}  // namespace shell::os
