// The settings toggler's disk: every write larger than one piece puts one
// piece on disk and then pauses, so that a file takes a few milliseconds to
// write, as on a slow disk, and a kill can land in the middle of it. The
// short write is the ordinary POSIX result; callers write the rest.
//
// This definition replaces the C library's write() for the whole toggler
// (the libraries it exercises are linked into it statically).

#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>

extern "C" long syscall(long number, ...);

namespace {

constexpr std::size_t piece = 64 * 1024;
constexpr long pause_ns = 2'000'000;

}  // namespace

extern "C" ssize_t write(int fd, const void* data, std::size_t size) {
    const bool more = size > piece;
    const long written = syscall(SYS_write, fd, data, more ? piece : size);
    if (more && written > 0) {
        const timespec pause{0, pause_ns};
        nanosleep(&pause, nullptr);
    }
    return written;
}
