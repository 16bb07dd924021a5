#pragma once
// Small operating-system services that portable code needs.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::os {

unsigned long process_id();

// Paths from and to UTF-8 text. A path built from a plain std::string takes
// the system's narrow code page on Windows, which is not UTF-8.
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

struct WriteOptions {
    bool private_to_user = false;  // readable and writable by the user only
    bool flush = true;             // on disk before returning
};

// Creates or truncates `path` and writes all of `bytes`. The error is the
// system's own text.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, WriteOptions options = {});

// Reads a whole file; the error is the system's own text.
Result<std::string> read_file(const std::filesystem::path& path);

// Moves `from` over `to` in one step: `to` is either the old file or the new
// one, never anything between. A reader holding `to` open does not make it
// fail. The error is the system's own text.
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to` only when no entry named `to` exists, checked and
// done in one step. False when one exists (`from` is then left in place);
// the error is the system's own text.
Result<bool> move_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates `path` as an empty file only when no entry of that name exists,
// checked and done in one step, so that two callers never both get it.
// False when the name is taken; the error is the system's own text.
Result<bool> create_new_file(const std::filesystem::path& path);

// The temporary sibling that `replace_whole` and `create_whole` write first: `path` with its
// extension replaced by "tmp.<process id>" ("cookies.json" gives
// "cookies.tmp.4711"), so that two processes never share one.
std::filesystem::path process_temporary_sibling(const std::filesystem::path& path);

// Replaces the file at `path` whole with `bytes`: written to its temporary
// sibling, flushed, then moved over it, so that `path` always holds either
// the old bytes or the new ones. The temporary is removed when a step fails.
// The error names the failed step: "write tmp: ..." or "rename: ...".
Result<void> replace_whole(const std::filesystem::path& path, std::string_view bytes,
                           WriteOptions options = {});

// Creates the file at `path` whole with `bytes` unless an entry of that name
// exists: written to its temporary sibling, flushed, then moved to `path` by
// `move_to_new_name`, so that no reader ever sees it half-written and a file
// another process made first stays as it is. True when this call made it,
// false when one was there. The temporary never stays behind. The error
// names the failed step: "write tmp: ..." or "link: ...".
Result<bool> create_whole(const std::filesystem::path& path, std::string_view bytes,
                          WriteOptions options = {});

// Removes the temporary siblings of `path` that other processes left behind
// (a crash or a power loss during their write). Best effort.
void remove_stale_temporaries(const std::filesystem::path& path);

// Marks a file as a program the user may run.
Result<void> make_executable(const std::filesystem::path& path);

#if defined(_WIN32)
// The process's command line as UTF-8 arguments, the program first, whatever
// the ANSI code page. (Elsewhere the arguments are main's, as the bytes they are.)
std::vector<std::string> command_line_arguments();
#endif

// The value of an environment variable, when it is set.
std::optional<std::string> environment_variable(const std::string& name);

// Whether standard input is a terminal (someone typing), not a pipe or file.
bool standard_input_is_terminal();

// A new file written piece by piece. The written data goes to disk while
// the file grows, so that making it durable at the end waits only for the
// last few megabytes.
class StreamFile {
public:
    // Creates `path`, which must not exist yet (readable by everyone,
    // writable by the user), held by this object while it is open:
    // `remove_abandoned` leaves it. The error is the system's own text.
    static Result<StreamFile> create(const std::filesystem::path& path);
    StreamFile(StreamFile&&) noexcept;
    StreamFile& operator=(StreamFile&&) noexcept;
    ~StreamFile();  // closes an unfinished file and leaves it in place

    Result<void> write(std::string_view bytes);
    // Everything on disk, then closed.
    Result<void> finish();
    std::uint64_t size() const;

    struct Handle;

private:
    explicit StreamFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// Removes a file a StreamFile wrote unless it may still be written: one a
// live process holds open, or one changed within the last minute (a writer
// may not hold it yet). True when it was removed. Best effort.
bool remove_abandoned(const std::filesystem::path& path);

// A whole file mapped read-only into memory: its pages are the file's own,
// read in as they are touched and never copied into the process's heap.
class MappedFile {
public:
    static Result<MappedFile> open(const std::filesystem::path& path);
    MappedFile(MappedFile&&) noexcept;
    MappedFile& operator=(MappedFile&&) noexcept;
    ~MappedFile();
    std::string_view bytes() const;

    struct Handle;

private:
    explicit MappedFile(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// A one-shot signal from one process of the user to another, found by its
// name: one process creates it and waits, another sets it; no other user
// can take its name first nor set it. On Windows the event "Local\<name>"
// (the session's own namespace); on Linux a socket named `name` in a folder
// of the user's that only the user can enter, which a connection from a
// process of the same user sets. Names are letters, digits, dots and
// hyphens, at most 100 of them.
class NamedEvent {
public:
    // The event, for this process to wait on. The error is the system's own text.
    static Result<NamedEvent> create(const std::string& name);
    NamedEvent(NamedEvent&&) noexcept;
    NamedEvent& operator=(NamedEvent&&) noexcept;
    ~NamedEvent();
    // Whether the event has been set, waiting for it at most `timeout`.
    bool wait(std::chrono::milliseconds timeout);

    struct Handle;

private:
    explicit NamedEvent(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

// Sets the event `name` when a process waits on it; nothing happens
// otherwise. Never blocks for long.
void set_named_event(const std::string& name);

// A shared library loaded at run time and kept until the process ends.
class Library {
public:
    // The first of `names` that loads; the error is the loader's text for
    // the last one tried.
    static Result<Library> load(std::initializer_list<const char*> names);
    // The address of `symbol`, or null.
    void* symbol(const char* name) const;

private:
    explicit Library(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};
// Runs `body` on the calling thread with the C library's character handling
// set to UTF-8, whatever the process's locale (the C locale included), so
// that libraries converting names through it (libarchive's entry names) read
// and write UTF-8. Other threads are not affected. Where names are UTF-8 or
// UTF-16 anyway (a UTF-8 locale; Windows, whose libarchive converts to
// UTF-16 itself), this just runs `body`.
void with_utf8_names(const std::function<void()>& body);

}  // namespace shell::os
