// The cookie thread on the testing shell: restore, the saves after it, and
// the quit's save that the before-quit hook asks it for. These use the
// process-wide cycle state, as the application does.
#include "shell/thread.hpp"

#include <atomic>
#include <future>
#include <mutex>

#include "cycle_fixture.hpp"
#include "eventually.hpp"
#include "fotoloom/cookies/cycle.hpp"
#include "stderr_capture.hpp"
#include "tray_base/before_quit.hpp"
#include "tray_base/quit.hpp"
#include "tray_base/setup.hpp"

namespace fotoloom::cookies {
namespace {

using testing::CycleFixture;
using testing::page_cookie;
using testing::StderrCapture;

// Keeps bytes as they are and notes which thread asked for a seal.
class ThreadNotingProtection final : public shell::DataProtection {
public:
    // One entry is added per call, so the list tells both which threads sealed and how many seals
    // there were. The lock is needed because a save seals on its own thread while the test reads
    // the list from another.
    shell::Result<std::string> protect(std::string_view plain) override {
        std::lock_guard lock(mutex_);
        threads_.push_back(shell::current_thread_name());
        return std::string(plain);
    }
    shell::Result<std::string> unprotect(std::string_view bytes) override { return std::string(bytes); }
    // The restore thread prints this text after "key store: ", and the first-start test compares
    // that line exactly.
    std::string describe() override { return "noting"; }
    // Hands out a copy made under the lock, so the caller can compare it while another thread may
    // still be adding names.
    std::vector<std::string> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> threads_;
};

// A key store that takes its time: each seal waits until the test opens the
// gate, or at most a second, so that a save is still under way when whoever
// started it could already have gone on.
class SlowProtection final : public shell::DataProtection {
public:
    shell::Result<std::string> protect(std::string_view plain) override {
        {
            // The lock covers only the note and is released before the wait; held any longer, it
            // would block threads() for as long as the seal is held up.
            std::lock_guard lock(mutex_);
            threads_.push_back(shell::current_thread_name());
        }
        (void)gate_.wait_for(std::chrono::seconds(1));
        return std::string(plain);
    }
    shell::Result<std::string> unprotect(std::string_view bytes) override { return std::string(bytes); }
    std::string describe() override { return "slow"; }
    std::vector<std::string> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    // A promise accepts a value only once and throws on a second set_value. Tests open the gate
    // themselves and the destructor opens it again, so call_once turns the later call into a
    // no-op.
    void open() {
        std::call_once(opened_, [this] { open_.set_value(); });
    }
    ~SlowProtection() override { open(); }

private:
    std::mutex mutex_;
    std::vector<std::string> threads_;
    // Must stay declared before gate_, whose initialiser takes the future from this promise;
    // members are initialised in the order of declaration.
    std::promise<void> open_;
    std::shared_future<void> gate_ = open_.get_future().share();
    std::once_flag opened_;
};

bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return test_support::eventually(condition, timeout);
}

class CookieThread : public CycleFixture {
protected:
    // Starts the thread, its saves paced a hundred times faster than the
    // application's (one case keeps the real clock); the
    // before-quit hook it answers.
    std::function<void()> start(SavePacer& pacer = testing::hundredfold_pacer()) {
        auto hook = start_cookie_cycle(app, window, pacer);
        EXPECT_TRUE(hook.ok());
        return hook ? *hook : std::function<void()>([] {});
    }
};

// The one case on the application's own pacing, end to end.
TEST_F(CookieThread, FirstStartOnTheRealClockReportsNoCookiesThenThePollSavesChanges) {
    auto noting = std::make_shared<ThreadNotingProtection>();
    shell.set_data_protection(noting);
    StderrCapture captured;
    start(real_time_pacer());
    ASSERT_TRUE(captured.wait_for("[cookies] no persisted cookies\n")) << captured.text();
    EXPECT_EQ(captured.text(), "[cookies] key store: noting\n[cookies] no persisted cookies\n");

    shell.put_cookie(page_cookie("sid", "fotoloom.com", "signed-in"));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(cookie_file()); }))
        << "the cookie thread saves";
    EXPECT_EQ(file_records().value().at(0).value, "signed-in");
    EXPECT_EQ(noting->threads(), std::vector<std::string>{"cookies"});

    shell.fail_cookie_listing("web view busy");
    EXPECT_TRUE(captured.wait_for("[cookies] poll: cookies(): web view busy\n")) << captured.text();
}

TEST_F(CookieThread, ReportsRestoredCookies) {
    write_cookie_file_text(
        serialise_cookies({{"sid", "v", "fotoloom.com", "/", true, true, 4102444800, "lax"}}));
    StderrCapture captured;
    start();
    ASSERT_TRUE(captured.wait_for("[cookies] restored persisted Fotoloom cookies\n")) << captured.text();
    shell.drain();
    ASSERT_EQ(shell.cookies().size(), 1u);
    EXPECT_EQ(shell.cookies()[0].value, "v");
}

TEST_F(CookieThread, ReportsAnUnresolvedFolder) {
    shell.set_app_data_dir(shell::error("no folder here"));
    StderrCapture captured;
    start();
    EXPECT_TRUE(captured.wait_for("[cookies] restore: app_data_dir: no folder here\n")) << captured.text();
}

TEST_F(CookieThread, RemovesTheTemporariesOfSavesACrashCutShort) {
    std::filesystem::create_directories(app_dir);
    const auto leftover = app_dir / "cookies.tmp.4294967295";
    ASSERT_TRUE(shell::os::write_file(leftover, "").ok());
    StderrCapture captured;
    start();
    ASSERT_TRUE(captured.wait_for("[cookies] no persisted cookies\n")) << captured.text();
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

// A full disk, a file held by a scanner: the save is tried again by itself,
// even by a web view that only saves after a change.
TEST_F(CookieThread, AFailedSaveIsTriedAgainWithoutAFurtherChange) {
    shell.report_cookie_changes(true);
    std::filesystem::create_directories(
        shell::os::process_temporary_sibling(cookie_file()));  // the write fails
    StderrCapture captured;
    start();
    ASSERT_TRUE(captured.wait_for("[cookies] no persisted cookies\n")) << captured.text();
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "signed-in"));
    ASSERT_TRUE(captured.wait_for("[cookies] poll: write tmp: ")) << captured.text();
    std::filesystem::remove(shell::os::process_temporary_sibling(cookie_file()));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(cookie_file()); })) << captured.text();
    EXPECT_EQ(file_records().value().at(0).value, "signed-in");
}

using BeforeQuitHook = CookieThread;

TEST_F(BeforeQuitHook, SavesOnTheCookieThreadAndReportsItsFailure) {
    auto noting = std::make_shared<ThreadNotingProtection>();
    shell.set_data_protection(noting);
    shell.put_cookie(page_cookie("quit", "fotoloom.com", "last"));
    StderrCapture captured;
    auto hook = start();

    hook();
    ASSERT_TRUE(std::filesystem::exists(cookie_file()));
    EXPECT_EQ(file_records().value().at(0).name, "quit");
    EXPECT_EQ(noting->threads(), std::vector<std::string>{"cookies"});

    shell.put_cookie(page_cookie("quit", "fotoloom.com", "changed"));
    shell.fail_cookie_listing("web view gone");
    hook();
    EXPECT_TRUE(captured.wait_for("[cookies] persist: cookies(): web view gone\n")) << captured.text();
}

TEST_F(BeforeQuitHook, ReturnsOnlyOnceItsSaveHasFinished) {
    auto slow = std::make_shared<SlowProtection>();
    shell.set_data_protection(slow);
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "just-signed-in"));

    start()();
    const bool written = std::filesystem::exists(cookie_file());
    slow->open();
    ASSERT_TRUE(written) << "the hook returned before its save had written the file";
    EXPECT_EQ(file_records().value().at(0).value, "just-signed-in");
    EXPECT_EQ(slow->threads(), std::vector<std::string>{"cookies"});
}

// The quit's save counts every second of an expiry that the periodic saves
// let slide: the next start meets the expiry the service gave last.
TEST_F(BeforeQuitHook, WritesAnExpiryThatOnlyMovedALittle) {
    auto sid = page_cookie("sid", "fotoloom.com", "v");
    shell.put_cookie(sid);
    auto hook = start();
    hook();
    ASSERT_TRUE(std::filesystem::exists(cookie_file()));
    sid.expires = std::get<shell::CookieTime>(*sid.expires) + std::chrono::seconds(30);
    shell.put_cookie(sid);
    hook();
    EXPECT_EQ(file_records().value().at(0).expiration_date,
              std::chrono::floor<std::chrono::seconds>(std::get<shell::CookieTime>(*sid.expires))
                  .time_since_epoch()
                  .count());
}

// Quit as the tray menu runs it: the tray base runs the hook and then ends
// the main loop, which the save needs for listing the cookies.
TEST_F(BeforeQuitHook, QuitRightAfterASignInKeepsTheSession) {
    auto slow = std::make_shared<SlowProtection>();
    shell.set_data_protection(slow);
    ASSERT_TRUE(shell.on_main([&] {
        ASSERT_TRUE(tray_base::init_tray_base(app, tray_base::TrayBaseConfig{}).ok());
        tray_base::set_before_quit_hook(app, start_cookie_cycle(app, window).value());
    }));
    shell.put_cookie(page_cookie("sid", "fotoloom.com", "signed-in-then-quit"));
    StderrCapture captured;

    ASSERT_TRUE(shell.on_main([&] { tray_base::request_quit(app); }));
    ASSERT_EQ(shell.wait_exit(std::chrono::seconds(30)), 0);
    const bool written = std::filesystem::exists(cookie_file());
    slow->open();
    ASSERT_TRUE(written) << "the process ended before the quit save had written the file\n"
                         << captured.text();
    EXPECT_EQ(file_records().value().at(0).value, "signed-in-then-quit");
    EXPECT_EQ(captured.count("[cookies] persist: "), 0u) << captured.text();
}

TEST_F(BeforeQuitHook, DoesNothingWithoutAMainWindow) {
    ASSERT_TRUE(shell.on_main([&] { (void)window.destroy(); }));
    ASSERT_TRUE(wait_until([&] { return !app.get_window("main").has_value(); }));
    shell.put_cookie(page_cookie("quit", "fotoloom.com", "last"));
    StderrCapture captured;
    auto hook = start();
    ASSERT_TRUE(captured.wait_for("[cookies] no persisted cookies\n")) << captured.text();
    hook();  // returns only after any save it started
    EXPECT_EQ(captured.count("[cookies] persist"), 0u) << captured.text();
    EXPECT_FALSE(std::filesystem::exists(cookie_file()));
}

}  // namespace
}  // namespace fotoloom::cookies
