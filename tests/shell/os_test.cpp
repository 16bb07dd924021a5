// The shell's file services: whole-file writes and reads with UTF-8 names,
// and the one-step replacement that keeps a file whole for its readers; and
// the named events between processes.
#include "shell/os.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "temp_directory.hpp"

namespace shell::os {
namespace {

namespace fs = std::filesystem;

using Scratch = test_support::TempDir;

TEST(OsFiles, WritesAndReadsBackUnderAUtf8Name) {
    Scratch dir;
    const fs::path file = dir / u8"Fotos \u00e9t\u00e9 \u65e5\u672c.json";
    const std::string bytes = std::string("line one\nline two\r\n") + '\0' + "\xff end";
    ASSERT_TRUE(write_file(file, bytes).ok());
    EXPECT_EQ(read_file(file).value(), bytes) << "byte for byte, no line ending translated";
    EXPECT_EQ(path_to_utf8(file.filename()), "Fotos \xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.json");
    ASSERT_TRUE(write_file(file, "short", {.private_to_user = true, .flush = false}).ok());
    EXPECT_EQ(read_file(file).value(), "short") << "truncated";
}

TEST(OsFiles, MissingFileIsAnErrorWithTheSystemsText) {
    Scratch dir;
    auto bytes = read_file(dir / u8"missing");
    ASSERT_FALSE(bytes.ok());
    EXPECT_FALSE(bytes.error().empty());
    EXPECT_EQ(bytes.error().find('\n'), std::string::npos) << "one line";
    EXPECT_FALSE(write_file(dir / u8"no-folder" / u8"file", "x").ok());
}

TEST(OsFiles, ReplaceFileSwapsTheWholeFile) {
    Scratch dir;
    const fs::path target = dir / u8"settings.json", fresh = dir / u8"settings.json.tmp";
    ASSERT_TRUE(write_file(target, "old").ok());
    ASSERT_TRUE(write_file(fresh, "new").ok());
    ASSERT_TRUE(replace_file(fresh, target).ok());
    EXPECT_EQ(read_file(target).value(), "new");
    EXPECT_FALSE(fs::exists(fresh));

    ASSERT_TRUE(write_file(fresh, "first").ok());
    ASSERT_TRUE(replace_file(fresh, dir / u8"new-name.json").ok()) << "no file to replace";
    EXPECT_EQ(read_file(dir / u8"new-name.json").value(), "first");

    auto missing = replace_file(dir / u8"gone.tmp", target);
    EXPECT_FALSE(missing.ok());
    EXPECT_EQ(read_file(target).value(), "new") << "untouched";
}

TEST(OsFiles, ReplaceFileIsNotStoppedByAReaderOfTheOldFile) {
    Scratch dir;
    const fs::path target = dir / u8"cookies.json", fresh = dir / u8"cookies.json.tmp";
    ASSERT_TRUE(write_file(target, "old").ok());
    ASSERT_TRUE(write_file(fresh, "new").ok());

    // A reader that opened the file the C++ library's way (on Windows: not
    // shared for deletion) and holds it for a moment while the new file
    // replaces it.
    std::promise<void> opened;
    std::thread reader([&] {
        std::ifstream in(target, std::ios::binary);
        opened.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    opened.get_future().wait();
    auto replaced = replace_file(fresh, target);
    reader.join();
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    EXPECT_EQ(read_file(target).value(), "new");

    // Our own readers share the file: they never delay a replacement.
    ASSERT_TRUE(write_file(fresh, "newer").ok());
    std::atomic<bool> stop{false};
    std::thread own_reader([&] {
        while (!stop) (void)read_file(target);
    });
    auto again = replace_file(fresh, target);
    stop = true;
    own_reader.join();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(read_file(target).value(), "newer");
}

TEST(OsFiles, ReplaceWholeLeavesNoTemporaryWhateverStepFails) {
    Scratch dir;
    const fs::path target = dir / u8"cookies.json";
    const fs::path own = process_temporary_sibling(target);
    EXPECT_EQ(own.filename(), fs::path("cookies.tmp." + std::to_string(process_id())));
    ASSERT_TRUE(replace_whole(target, "one").ok());
    EXPECT_EQ(read_file(target).value(), "one");
    EXPECT_FALSE(fs::exists(own));

    // The rename fails: a folder that is not empty stands where the file goes.
    const fs::path occupied = dir / u8"occupied.json";
    fs::create_directories(occupied / "inside");
    auto renamed = replace_whole(occupied, "two");
    ASSERT_FALSE(renamed.ok());
    EXPECT_TRUE(renamed.error().starts_with("rename: ")) << renamed.error();
    EXPECT_FALSE(fs::exists(process_temporary_sibling(occupied))) << "the written temporary is removed";

    // The write fails: something that is not a file holds the temporary's name.
    fs::create_directories(own);
    auto written = replace_whole(target, "three");
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().starts_with("write tmp: ")) << written.error();
    EXPECT_EQ(read_file(target).value(), "one");
}

// Two callers after one name: the first gets it, the second learns that it
// is taken, and what the first put there stays.
TEST(OsFiles, NewFilesNeverReplaceWhatIsThere) {
    Scratch dir;
    const fs::path claimed = dir / u8"r\u00e9sum\u00e9.pdf";
    auto first = create_new_file(claimed);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(*first);
    ASSERT_TRUE(write_file(claimed, "content").ok());
    auto second = create_new_file(claimed);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(read_file(claimed).value(), "content");
    EXPECT_FALSE(create_new_file(dir / u8"missing" / u8"a.txt").ok()) << "a folder that does not exist";

    const fs::path key = dir / u8"data-protection.key";
    auto made = create_whole(key, "first", {.private_to_user = true});
    ASSERT_TRUE(made.ok()) << made.error();
    EXPECT_TRUE(*made);
    auto again = create_whole(key, "second");
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_FALSE(*again);
    EXPECT_EQ(read_file(key).value(), "first");
    EXPECT_FALSE(fs::exists(process_temporary_sibling(key))) << "no temporary when the name was taken";
#ifndef _WIN32
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif

    auto written = create_whole(dir / u8"other" / u8"data-protection.key", "x");
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().starts_with("write tmp: ")) << written.error();
}

TEST(OsFiles, StaleTemporariesOfOtherProcessesAreRemoved) {
    Scratch dir;
    const fs::path target = dir / u8"cookies.json";
    const std::u8string kept[] = {u8"cookies.json", u8"cookies.tmp.", u8"cookies.tmp.12x", u8"settings.tmp.7",
                                  u8"cookies.tmp.7.bak"};
    for (const auto& name : kept) ASSERT_TRUE(write_file(dir / name, "x").ok());
    ASSERT_TRUE(write_file(process_temporary_sibling(target), "mine, being written").ok());
    ASSERT_TRUE(write_file(dir / u8"cookies.tmp.7", "").ok());
    ASSERT_TRUE(write_file(dir / u8"cookies.tmp.4294967295", "a crash's leftover").ok());

    remove_stale_temporaries(target);
    EXPECT_FALSE(fs::exists(dir / u8"cookies.tmp.7"));
    EXPECT_FALSE(fs::exists(dir / u8"cookies.tmp.4294967295"));
    EXPECT_TRUE(fs::exists(process_temporary_sibling(target))) << "this process's own";
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / name)) << path_to_utf8(fs::path(name));
}

#ifdef _WIN32
// An editor saving the file, a backup or a scanner may hold it without
// sharing it for a moment; a file held for good is an error all the same.
TEST(OsFiles, ReadFileWaitsOutAProgramHoldingTheFileForAMoment) {
    Scratch dir;
    const fs::path file = dir / u8"settings.json";
    ASSERT_TRUE(write_file(file, "{}").ok());
    HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread holder([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        CloseHandle(held);
    });
    auto bytes = read_file(file);
    holder.join();
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, "{}");

    HANDLE kept = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE);
    auto refused = read_file(file);
    CloseHandle(kept);
    EXPECT_FALSE(refused.ok());
}
#endif

// A named event is set by its name only, stays set, and setting one that
// nobody waits on does nothing.
TEST(OsNamedEvent, IsSetByItsNameOnly) {
    const std::string name = "fotoloom-test.started." + std::to_string(process_id());
    auto event = NamedEvent::create(name);
    ASSERT_TRUE(event.ok()) << event.error();
    set_named_event(name + "0");
    set_named_event("fotoloom-test.nobody-waits");
    EXPECT_FALSE(event->wait(std::chrono::milliseconds(50)));

    set_named_event(name);
    EXPECT_TRUE(event->wait(std::chrono::seconds(30)));
    EXPECT_TRUE(event->wait(std::chrono::milliseconds(0)));
}

#ifndef _WIN32
// A socket bound to `name` in the abstract namespace, where any user may
// bind or connect to any name; -1 when it could not be bound.
int bind_abstract(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void connect_abstract(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address),
                    socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size()));
    ::close(fd);
}

// Runs `attempt` in a child process as the user "nobody"; whether it ran.
template <typename Attempt>
bool as_another_user(Attempt attempt) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        attempt();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another user on the machine can neither take the name first (the update
// it waits for would be rolled back as failed) nor set the event (a new
// version that never started would be kept).
TEST(OsNamedEvent, AnotherUserCanNeitherTakeNorSetIt) {
    const std::string name = "fotoloom-test.squatted." + std::to_string(process_id());
    // The names an earlier version used, taken by someone else.
    const int squatter = bind_abstract(name);
    ASSERT_GE(squatter, 0);
    const bool root = ::getuid() == 0;
    if (root) {
        EXPECT_TRUE(as_another_user([&] {
            if (NamedEvent::create(name)) ::_exit(3);  // taken in this user's place
        }));
    }

    auto event = NamedEvent::create(name);
    ASSERT_TRUE(event.ok()) << event.error();
    ::close(squatter);
    if (!root) GTEST_SKIP() << "not root: no other user to try setting the event as";
    EXPECT_TRUE(as_another_user([&] {
        set_named_event(name);
        connect_abstract(name);
    }));
    EXPECT_FALSE(event->wait(std::chrono::milliseconds(200)));
    set_named_event(name);
    EXPECT_TRUE(event->wait(std::chrono::seconds(30)));
}
#endif

}  // namespace
}  // namespace shell::os
