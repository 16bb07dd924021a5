#pragma once
// Shared pieces of the application tests: a temporary folder, a process-wide
// working-directory switch, and the application started on the testing shell.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fotoloom/app.hpp"
#include "fotoloom/config.hpp"
#include "shell/testing/test_shell.hpp"
#include "temp_directory.hpp"

namespace fotoloom::testing {

namespace fs = std::filesystem;

using TempDir = test_support::TempDir;

// Switches the process's working directory for one test.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path previous_;
};

// The application's builder, configuration and setup step on the testing
// shell, with its data folders in a temporary folder.
class AppOnTestShell : public ::testing::Test {
protected:
    void SetUp() override {
        app_data = temp.path() / "appdata";
        downloads = temp.path() / "Downloads";
        shell.set_app_data_dir(app_data);
        // The web view's profile on Windows.
        shell.set_local_data_dir(temp.path() / "local");
        shell.set_downloads_dir(downloads);
        shell.set_home_dir(temp.path() / "home");
    }

    shell::App start(std::vector<std::string> args = {"fotoloom"}) {
        auto builder = shell.builder();
        assemble(builder);
        return shell.start(std::move(builder), make_config(), std::move(args));
    }

    TempDir temp;
    fs::path app_data;
    fs::path downloads;
    shell::testing::TestShell shell;
};

}  // namespace fotoloom::testing
