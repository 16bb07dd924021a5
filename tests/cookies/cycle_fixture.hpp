#pragma once
// A testing shell with a main window "main" and an application data folder
// in a temporary folder, for tests of the cookie cycle.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "fotoloom/cookies/cookie_file.hpp"
#include "fotoloom/cookies/cookie_text.hpp"
#include "fotoloom/cookies/persist.hpp"
#include "fotoloom/cookies/restore.hpp"
#include "fotoloom/cookies/save_loop.hpp"
#include "shell/os.hpp"
#include "shell/testing/test_shell.hpp"
#include "temp_dir.hpp"

namespace fotoloom::cookies::testing {

// A cookie as a page of the service would set it: a day to live.
inline shell::Cookie page_cookie(std::string name, std::string domain, std::string value) {
    shell::Cookie c;
    c.name = std::move(name);
    c.value = std::move(value);
    c.domain = std::move(domain);
    c.path = "/";
    c.expires =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + std::chrono::hours(24);
    c.secure = true;
    c.http_only = false;
    c.same_site = shell::SameSite::lax;
    return c;
}

// Pauses a hundredth of each delay the save loop asks for: the poll, the
// change delay and the retries keep their proportions and take
// milliseconds. Stateless, so that a cookie thread outliving its test may
// keep using it.
class HundredfoldPacer final : public SavePacer {
public:
    void pause(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               std::chrono::milliseconds delay, const std::function<bool()>& woken) override {
        cv.wait_for(lock, std::max(delay / 100, std::chrono::milliseconds(1)), woken);
    }
};

inline SavePacer& hundredfold_pacer() {
    static HundredfoldPacer pacer;
    return pacer;
}

class CycleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        shell.set_app_data_dir(app_dir);
        app = shell.start(shell.builder());
        ASSERT_TRUE(shell.on_main([&] {
            shell::WindowOptions options;
            options.label = "main";
            options.url = "https://www.fotoloom.com/";
            window = app.create_window(options).value();
        }));
    }

    std::filesystem::path cookie_file() const { return app_dir / "cookies.json"; }
    std::string file_bytes() const { return shell::os::read_file(cookie_file()).value(); }
    void write_cookie_file_text(const std::string& text) const {
        std::filesystem::create_directories(app_dir);
        ASSERT_TRUE(shell::os::write_file(cookie_file(), text).ok());
    }
    // The records in the cookie file as the application's protection reads them.
    std::optional<std::vector<StoredCookie>> file_records() {
        return parse_cookie_file(file_bytes(), app.data_protection());
    }

    TempDir dir;
    std::filesystem::path app_dir = dir.path() / "io.example.fotoloom";
    shell::testing::TestShell shell;
    shell::App app;
    shell::Window window;
    CycleState state;
};

}  // namespace fotoloom::cookies::testing
