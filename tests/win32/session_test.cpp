// The end of the desktop session under the Win32 backend: the notice reaches
// the application, and the loop keeps serving its way out until it exits.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <future>
#include <thread>

#include "loop_fixture.hpp"

namespace shell::win32 {
namespace {

using namespace std::chrono_literals;

// Ends the application the way the tray base does: from another thread,
// after a piece of work that needs the main loop (the last cookie save
// lists the cookies through it).
class EndingHost : public test::NoHost {
public:
    void session_query() override { ++queries; }
    void session_ending() override {
        if (notices++ > 0) return;
        way_out = std::thread([this] {
            std::promise<void> served;
            auto done = served.get_future();
            if (backend->dispatch([&served] { served.set_value(); })) {
                if (done.wait_for(20s) == std::future_status::ready) main_loop_served = true;
            }
            backend->exit(0);
        });
    }

    Backend* backend = nullptr;
    std::atomic<int> queries{0};
    std::atomic<int> notices{0};
    std::atomic<bool> main_loop_served{false};
    std::thread way_out;
};

class SessionEnd : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = make_backend();
        host_.backend = backend_.get();
        config_ = test::test_config("SessionEnd");
        ASSERT_TRUE(backend_->init(config_, host_).ok());
        std::promise<void> ready;
        auto running = ready.get_future();
        loop_ = std::thread([this, ready = std::move(ready)]() mutable {
            status_ = backend_->run([&ready] { ready.set_value(); });
        });
        running.wait();
    }
    void TearDown() override {
        backend_->exit(0);
        loop_.join();
        if (host_.way_out.joinable()) host_.way_out.join();
    }

    HWND session_window() {
        HWND found = nullptr;
        test::eventually([&] {
            return (found = test::find_window(L"FotoloomShellSession",
                                              std::wstring(L"io.github.fotoloom.tests.SessionEnd"))) !=
                   nullptr;
        });
        return found;
    }

    EndingHost host_;
    std::shared_ptr<Backend> backend_;
    Config config_;
    std::thread loop_;
    std::atomic<int> status_{-1};
};

// Another program may still refuse, or the user call the restart off:
// the question is agreed to and saves, and nothing ends until the end comes.
TEST_F(SessionEnd, TheQueryIsAgreedToAndEndsNothing) {
    HWND window = session_window();
    ASSERT_TRUE(window) << "a hidden top-level window hears the session's end";
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_EQ(host_.queries, 1);
    EXPECT_EQ(host_.notices, 0);
    EXPECT_TRUE(backend_->dispatch([] {})) << "the loop runs on";
}

TEST_F(SessionEnd, AnEndCalledOffAfterTheQueryLeavesTheApplicationRunning) {
    HWND window = session_window();
    ASSERT_TRUE(window);
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(window, WM_ENDSESSION, FALSE, 0);
    EXPECT_EQ(host_.notices, 0);
    std::promise<void> served;
    auto done = served.get_future();
    ASSERT_TRUE(backend_->dispatch([&served] { served.set_value(); }));
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready) << "the loop still serves";

    // A later end that goes ahead still ends it.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(window, WM_ENDSESSION, TRUE, 0);
    EXPECT_EQ(host_.queries, 2);
    EXPECT_EQ(host_.notices, 1);
    loop_.join();
    EXPECT_EQ(status_, 0);
    loop_ = std::thread([] {});  // for TearDown
}

TEST_F(SessionEnd, TheEndKeepsServingTheLoopUntilTheApplicationHasExited) {
    HWND window = session_window();
    ASSERT_TRUE(window);
    // The process may end once this returns: by then the way out is done.
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    EXPECT_EQ(host_.notices, 1);
    EXPECT_TRUE(host_.main_loop_served) << "the loop ran the way out's work while the system waited";
    EXPECT_FALSE(backend_->dispatch([] {})) << "the loop has ended";
    loop_.join();
    EXPECT_EQ(status_, 0);
    loop_ = std::thread([] {});  // for TearDown
}

}  // namespace
}  // namespace shell::win32
