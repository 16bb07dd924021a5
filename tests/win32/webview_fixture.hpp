#pragma once
// A window of the real Win32 backend whose web view runs on the stand-in
// WebView2 runtime (webview2_runtime/), its loop on a thread of its own.
// The test thread drives the stand-in, as the browser and the page would,
// and reads back what the adapter did.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "loop_fixture.hpp"
#include "webview2_runtime/client.hpp"
#include "win32.text.hpp"

namespace shell::win32::test {

inline constexpr const char* home = "https://www.fotoloom.test/";

class WebViewHost : public Host {
public:
    void window_event(WindowImpl&, WindowEvent&) override {}
    void page_load(WindowImpl&, const PageLoadEvent& event) override {
        std::lock_guard lock(mutex);
        loads.push_back((event.kind == PageLoadEvent::Kind::started ? "started " : "finished ") + event.url);
    }
    void window_closed(WindowImpl&) override {}
    void session_ending() override {}
    void content_ended(WindowImpl& window, const ContentEnd& end) override { (void)window.navigate(end.url); }
    void load_failed(WindowImpl&, const LoadFailure& failure) override {
        std::lock_guard lock(mutex);
        failures.push_back(failure.url);
    }

    std::vector<std::string> page_loads() {
        std::lock_guard lock(mutex);
        return loads;
    }
    std::vector<std::string> load_failures() {
        std::lock_guard lock(mutex);
        return failures;
    }

    std::mutex mutex;
    std::vector<std::string> loads, failures;
};

class WebViewTest : public ::testing::Test {
public:
    WebViewTest() : backend(make_backend()) {
        standin("reset");
        (void)backend->init(test_config("WebViewTest"), host);
        std::promise<void> ready;
        auto running = ready.get_future();
        thread = std::thread([this, ready = std::move(ready)]() mutable {
            (void)backend->run([&ready] { ready.set_value(); });
        });
        running.wait();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        title = std::string("WebView ") + info->test_suite_name() + "." + info->name();
        profile = std::filesystem::temp_directory_path() / L"fotoloom-webview-tests" / widen(info->name());
        std::error_code ec;
        std::filesystem::remove_all(profile, ec);
    }

    ~WebViewTest() override {
        on_main([&] { window.reset(); });
        backend->exit(0);
        thread.join();
    }

    // Whatever the test did, the adapter kept WebView2's rules: no call
    // from another thread, no message loop inside a handler, nothing the
    // stand-in does not model.
    void TearDown() override {
        for (auto& line : log("error ")) ADD_FAILURE() << "stand-in: " << line;
    }

    void on_main(std::function<void()> work) {
        std::promise<void> done;
        auto finished = done.get_future();
        ASSERT_TRUE(backend->dispatch([&] {
            work();
            done.set_value();
        }));
        finished.wait();
    }

    // A hidden 640 x 480 window on the home address with a profile of its own.
    WindowOptions options() {
        WindowOptions o;
        o.label = "main";
        o.url = home;
        o.title = title;
        o.width = 640;
        o.height = 480;
        o.visible = false;
        o.data_dir = profile;
        o.user_agent = "FotoloomTest/1.0";
        return o;
    }

    // Builds the window on the loop's thread; its native handle.
    HWND open(WindowOptions o) {
        Result<std::shared_ptr<WindowImpl>> made = error("not run");
        on_main([&] { made = backend->create_window(o, Icon{}); });
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error());
        if (made.ok()) window = *made;
        hwnd = find_window(L"FotoloomShellWindow", widen(title));
        return hwnd;
    }
    HWND open() { return open(options()); }

    std::string standin(const std::string& command) {
        return webview2_standin::Client::get().command(command);
    }
    std::vector<std::string> log(const std::string& prefix = {}) {
        return webview2_standin::Client::get().log(prefix);
    }
    // Waits for a log line that starts with `prefix`.
    bool logged(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return eventually([&] { return !log(prefix).empty(); }, timeout);
    }
    // Waits until the view is ready: the home address asked for.
    bool ready() { return logged(std::string("navigate ") + home); }

    // One field of the stand-in's state line ("visible", "bounds", ...).
    std::string state(const std::string& key) {
        const std::string line = " " + standin("state") + " ";
        const auto at = line.find(" " + key + "=");
        if (at == std::string::npos) return {};
        const auto start = at + key.size() + 2;
        return line.substr(start, line.find(' ', start) - start);
    }

    // The window's cookies, as the core asks for them, waiting for the answer.
    Result<std::vector<Cookie>> cookies() {
        auto answer = std::make_shared<std::promise<Result<std::vector<Cookie>>>>();
        auto future = answer->get_future();
        on_main([&] {
            window->cookies([answer](Result<std::vector<Cookie>> r) { answer->set_value(std::move(r)); });
        });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return error("no answer");
        return future.get();
    }

    WebViewHost host;
    std::shared_ptr<Backend> backend;
    std::thread thread;
    std::shared_ptr<WindowImpl> window;
    HWND hwnd = nullptr;
    std::string title;
    std::filesystem::path profile;
};

}  // namespace shell::win32::test
