#pragma once
// The Win32 backend's real loop on a thread of its own, for tests that drive
// it from the test thread.

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "eventually.hpp"
#include "shell/backend.hpp"
#include "shell/win32/backend.hpp"

namespace shell::win32::test {

class NoHost : public Host {
public:
    void window_event(WindowImpl&, WindowEvent&) override {}
    void page_load(WindowImpl&, const PageLoadEvent&) override {}
    void window_closed(WindowImpl&) override {}
    void session_ending() override {}
};

// Waits for `done` to hold, looking again every few milliseconds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return test_support::eventually(done, timeout);
}

class Loop {
public:
    explicit Loop(Config config) : backend_(make_backend()) {
        (void)backend_->init(config, host_);
        std::promise<void> ready;
        auto running = ready.get_future();
        thread_ = std::thread([this, ready = std::move(ready)]() mutable {
            status_ = backend_->run([&ready] { ready.set_value(); });
        });
        running.wait();
    }
    ~Loop() {
        backend_->exit(0);
        thread_.join();
    }

    Backend& backend() { return *backend_; }

    // Runs `work` on the loop's thread and waits for it; false on time-out.
    bool on_main(std::function<void()> work, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        if (!backend_->dispatch([work = std::move(work), done] {
                work();
                done->set_value();
            }))
            return false;
        return finished.wait_for(timeout) == std::future_status::ready;
    }

private:
    NoHost host_;
    std::shared_ptr<Backend> backend_;
    std::thread thread_;
    int status_ = -1;
};

inline Config test_config(const std::string& name) {
    Config c;
    c.product_name = name;
    c.identifier = "io.github.fotoloom.tests." + name;
    c.version = "1.0.2";
    c.own_sites.home = "https://www.fotoloom.test/";
    return c;
}

// A top-level window of another thread or process, found by class and title.
inline HWND find_window(const wchar_t* window_class, const std::wstring& title) {
    return FindWindowW(window_class, title.c_str());
}

}  // namespace shell::win32::test
