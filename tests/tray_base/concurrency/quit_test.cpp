// Quit and the before-quit hook: the bounded wait, the threads they run on,
// and close-to-tray ending once a quit is under way.

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <tlhelp32.h>

// Declared by the Windows SDK (Windows 10 1607 and later) but not by
// mingw-w64's headers; its import library has it.
extern "C" {
__declspec(dllimport) HRESULT WINAPI GetThreadDescription(HANDLE thread, PWSTR* description);
}
#else
#include <dirent.h>
#endif

#include <fstream>
#include <future>
#include <mutex>
#include <set>

#include "shell/thread.hpp"
#include "support.hpp"

namespace tray_base {
namespace {

using namespace std::chrono_literals;
using shell::testing::TestShell;
using test::ScratchDir;

#ifdef _WIN32
// The names of this process's threads, as SetThreadDescription gave them.
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // The snapshot lists the threads of the whole system whatever process id is passed, so the
    // loop has to pick out this process's own.
    if (snapshot == INVALID_HANDLE_VALUE) return names;
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        wchar_t* description = nullptr;
        std::string name;
        if (SUCCEEDED(GetThreadDescription(thread, &description)) && description) {
            // The length counts the terminating null, because -1 is passed for the input: "quit"
            // gives 5, and the name is sized to 4. A failed conversion gives 0 and an empty name.
            const int length = WideCharToMultiByte(CP_UTF8, 0, description, -1, nullptr, 0, nullptr, nullptr);
            name.resize(length > 0 ? static_cast<std::size_t>(length - 1) : 0);
            WideCharToMultiByte(CP_UTF8, 0, description, -1, name.data(), length, nullptr, nullptr);
        }
        // The description belongs to the caller and is released with LocalFree, which accepts the
        // null left by a failed query.
        LocalFree(description);
        CloseHandle(thread);
        names.insert(name);
    }
    CloseHandle(snapshot);
    return names;
}
#else
// The names of this process's threads (Linux).
std::multiset<std::string> thread_names() {
    std::multiset<std::string> names;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            // Skips "." and ".."; the other entries are thread ids.
            if (entry->d_name[0] == '.') continue;
            // A thread may end between the listing and this open. The read then fails and an empty
            // name is counted, which does not disturb the counts of named threads.
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.insert(name);
        }
        ::closedir(tasks);
    }
    return names;
}
#endif

// A hook that blocks until the test releases it, so that no thread outlives
// the test. What the hook thread touches is shared, not owned by the test.
class BlockingHook {
public:
    BeforeQuitHook hook() {
        // The hook holds its own references to the record and the future, so its thread can still
        // finish after this object has been destroyed.
        return [seen = seen_, released = released_] {
            {
                // The lock is dropped before the wait below. Held any longer, it would block
                // runs() and thread_name() for as long as the hook blocks.
                std::lock_guard lock(seen->mutex);
                ++seen->runs;
                seen->thread_name = shell::current_thread_name();
            }
            released.wait();
        };
    }
    int runs() {
        std::lock_guard lock(seen_->mutex);
        return seen_->runs;
    }
    std::string thread_name() {
        std::lock_guard lock(seen_->mutex);
        return seen_->thread_name;
    }
    // Lets a hook that is still waiting return, also when an assertion leaves the test early.
    ~BlockingHook() { release_.set_value(); }

private:
    struct Seen {
        std::mutex mutex;
        int runs = 0;
        std::string thread_name;
    };
    std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
    // Has to stay above released_, whose initialiser takes the future from this promise; members
    // are initialised in the order they are declared.
    std::promise<void> release_;
    std::shared_future<void> released_ = release_.get_future().share();
};

// Starts the application with a tray and a main window in a folder of its own. A hook is set on
// the main thread, and a quit is made by clicking the tray menu, as a user would.
class QuitTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_window_flags();
        shell.set_app_data_dir(dir.path());
        test::StartOptions options;
        options.config = test::fotoloom_config();
        app = test::start_app(shell, options);
    }
    void set_hook(BeforeQuitHook hook) {
        // The hook is captured by reference and moved from inside the call, so this relies on
        // on_main having run the function before it returns.
        shell.on_main([&] { set_before_quit_hook(app, std::move(hook)); });
    }
    // Clicks Quit and measures the time until the exit. The exit status comes back through the
    // parameter and stays nullopt if the application has not ended within 30 s.
    std::chrono::steady_clock::duration time_to_exit(std::optional<int>& status) {
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(shell.click_menu("main-tray", "quit"));
        status = shell.wait_exit(30s);
        return std::chrono::steady_clock::now() - begin;
    }

    // Members are destroyed in reverse order: the app handle first, then the shell, and last the
    // folder that the shell was given for its data.
    ScratchDir dir;
    TestShell shell;
    shell::App app;
};

TEST_F(QuitTest, WithoutAHookExitsAtOnce) {
    std::optional<int> status;
    time_to_exit(status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(shell.window("main")->destroyed);
    EXPECT_FALSE(shell.tray("main-tray")->visible);
    EXPECT_TRUE(app.state<QuittingFlag>()->value);
}

TEST_F(QuitTest, RunsTheHookBeforeTheWindowGoes) {
    std::promise<bool> window_alive;
    // The promise takes one value, so a second run of this hook would throw instead of passing
    // unnoticed.
    set_hook([&] { window_alive.set_value(!shell.window("main")->destroyed); });
    std::optional<int> status;
    time_to_exit(status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(window_alive.get_future().get());
}

TEST_F(QuitTest, AHookThatBlocksForeverDelaysTheExitByAboutFiveSeconds) {
    BlockingHook hook;
    set_hook(hook.hook());
    ASSERT_TRUE(shell.click_menu("main-tray", "quit"));
    // The clock starts after the click, so a little of the wait may already be over; hence the
    // lower bound of 4500 ms for a wait of about 5 s. The upper bound leaves room for a slow
    // machine.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::eventually([&] { return hook.runs() == 1; }));
    EXPECT_EQ(hook.thread_name(), "before-quit");
    auto names = thread_names();
    EXPECT_EQ(names.count("quit"), 1u);
    EXPECT_EQ(names.count("before-quit"), 1u);

    // Closing the window is no longer turned into hiding it.
    EXPECT_TRUE(shell.request_close("main"));

    EXPECT_EQ(shell.wait_exit(30s), 0);
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 4500ms);
    EXPECT_LT(waited, 20s);
    EXPECT_FALSE(shell.tray("main-tray")->visible);
}

// The hook stays blocked until the test ends, so an exit in under 4 s can only come from the
// second click. That click must not start the hook again either.
TEST_F(QuitTest, ASecondQuitDuringTheHookPhaseDoesNotWait) {
    BlockingHook hook;
    set_hook(hook.hook());
    ASSERT_TRUE(shell.click_menu("main-tray", "quit"));
    ASSERT_TRUE(test::eventually([&] { return hook.runs() == 1; }));
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(shell.click_menu("main-tray", "quit"));
    EXPECT_EQ(shell.wait_exit(30s), 0);
    // The first quit would have waited about 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 4s);
    EXPECT_EQ(hook.runs(), 1);
}

TEST_F(QuitTest, CloseToTrayEndsWithQuit) {
    // False means the close was refused: the window is hidden and lives on. After Quit the same
    // window is destroyed.
    EXPECT_FALSE(shell.request_close("main"));
    EXPECT_FALSE(shell.window("main")->destroyed);
    std::optional<int> status;
    time_to_exit(status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(shell.window("main")->destroyed);
}

TEST_F(QuitTest, QuitAfterTheLoopHasEndedRunsOnTheQuitThread) {
    app.exit(0);
    ASSERT_EQ(shell.wait_exit(), 0);
    std::promise<void> ran;
    // Set directly and not through set_hook, since the main loop that on_main would need has ended
    // by now.
    set_before_quit_hook(app, [&] { ran.set_value(); });
    request_quit(app);
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

// The end of the desktop session (a signal, or the session's end on
// Windows) ends the application the way Quit does.
TEST_F(QuitTest, TheEndOfTheSessionRunsTheHookThenExitsZero) {
    std::promise<bool> window_alive;
    set_hook([&] { window_alive.set_value(!shell.window("main")->destroyed); });
    shell.end_session();
    EXPECT_EQ(shell.wait_exit(30s), 0);
    EXPECT_TRUE(window_alive.get_future().get());
    EXPECT_TRUE(shell.window("main")->destroyed);
    EXPECT_FALSE(shell.tray("main-tray")->visible);
}

TEST_F(QuitTest, AnotherNoticeOfTheSessionsEndDoesNotCutTheHookShort) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto runs = std::make_shared<std::atomic<int>>(0);
    set_hook([runs, released] {
        ++*runs;
        // The limit of 2 s lets the hook thread end even if the test fails before releasing it. It
        // is also longer than the 500 ms checked below, so the hook is still waiting at that
        // point.
        released.wait_for(2s);
    });
    shell.end_session();
    ASSERT_TRUE(test::eventually([&] { return *runs == 1; }));
    shell.end_session();
    shell.end_session();
    EXPECT_EQ(shell.wait_exit(500ms), std::nullopt) << "still waiting for the hook";
    release.set_value();
    EXPECT_EQ(shell.wait_exit(30s), 0);
    EXPECT_EQ(*runs, 1);
}

// The question whether the session may end comes before an end that may
// still be called off (on Windows WM_QUERYENDSESSION): the hook saves, and
// the application runs on until the end itself comes.
TEST_F(QuitTest, TheQuestionBeforeTheSessionsEndSavesAndEndsNothing) {
    auto runs = std::make_shared<std::atomic<int>>(0);
    // The counter is shared with the hook, so a hook thread that outlasts the test body still has
    // something valid to count in.
    set_hook([runs] { ++*runs; });
    shell.query_session_end();
    ASSERT_TRUE(test::eventually([&] { return *runs == 1; })) << "saved at the question";
    EXPECT_EQ(shell.wait_exit(300ms), std::nullopt) << "an end that may be called off ends nothing";
    EXPECT_FALSE(app.state<QuittingFlag>()->value);
    EXPECT_FALSE(shell.window("main")->destroyed);
    EXPECT_TRUE(shell.tray("main-tray")->visible);
    EXPECT_FALSE(shell.request_close("main")) << "closing still hides";

    // The question left the hook in its slot, so the real end runs it a second time and the count
    // goes from 1 to 2.
    shell.end_session();
    EXPECT_EQ(shell.wait_exit(30s), 0);
    EXPECT_EQ(*runs, 2) << "the end that came saved once more";
}

// Gives the tests that call run_before_quit_hook directly a suite name of their own on the same
// fixture.
class BeforeQuitHookTest : public QuitTest {};

TEST_F(BeforeQuitHookTest, ASecondHookReplacesTheFirst) {
    std::atomic<int> first = 0, second = 0;
    set_hook([&] { ++first; });
    set_hook([&] { ++second; });
    run_before_quit_hook(app, false);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

// The second argument chooses between keeping the hook (false) and taking it out (true). Two
// keeping calls and one taking call make three runs; the fourth call finds the slot empty.
TEST_F(BeforeQuitHookTest, TakeEmptiesTheSlotAndKeepLeavesIt) {
    std::atomic<int> runs = 0;
    set_hook([&] { ++runs; });
    run_before_quit_hook(app, false);
    run_before_quit_hook(app, false);
    EXPECT_EQ(runs, 2);
    run_before_quit_hook(app, true);
    EXPECT_EQ(runs, 3);
    const auto begin = std::chrono::steady_clock::now();
    // With nothing to run, the call has to come back at once and not sit out the time limit.
    run_before_quit_hook(app, true);
    EXPECT_EQ(runs, 3);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
}

TEST_F(BeforeQuitHookTest, WaitsForAHookThatFinishes) {
    std::atomic<bool> finished = false;
    set_hook([&] {
        std::this_thread::sleep_for(300ms);
        finished = true;
    });
    // The 300 ms sleep is well within the limit of about 5 s, so the call returns after the hook
    // has set the flag, and the check needs no further waiting.
    run_before_quit_hook(app, false);
    EXPECT_TRUE(finished);
}

// The shell is started from a bare builder, without the tray base's state. Setting a hook then has
// nowhere to store it, and both calls must pass without effect.
TEST(BeforeQuitHookWithoutState, DoesNothing) {
    TestShell shell;
    shell::App app = shell.start(shell.builder(), test::test_config());
    bool ran = false;
    set_before_quit_hook(app, [&] { ran = true; });
    run_before_quit_hook(app, true);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(app.state<QuittingFlag>());
}

}  // namespace
}  // namespace tray_base
