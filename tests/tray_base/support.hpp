#pragma once
// Shared helpers for the tray base tests: a scratch folder, waiting for a
// condition, and an application started on the testing shell the way the
// application starts itself.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/testing/test_shell.hpp"
#include "temp_directory.hpp"
#include "tray_base/tray_base.hpp"

namespace tray_base::test {

using ScratchDir = test_support::TempDir;

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

// Polls `condition` until it holds or `timeout` passes.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Clears the process-wide window flags.
void reset_window_flags();

struct StartOptions {
    TrayBaseConfig config;
    std::vector<std::string> args = {"fotoloom"};
    bool create_window = true;  // the main window, hidden, labelled "main"
    bool create_tray = true;
    bool apply_window_settings = false;
    bool with_icon = true;
};

// A small 1x1 icon and the version this application carries.
shell::Config test_config(bool with_icon = true);

// Starts an application whose setup step runs the tray base as the
// application does: init_tray_base, the main window, create_tray("Fotoloom"),
// then apply_window_settings when asked.
shell::App start_app(shell::testing::TestShell& shell, const StartOptions& options);

// Creates a window on the main thread.
void open_window(shell::testing::TestShell& shell, const shell::App& app, const std::string& label,
                 bool visible = true);

// The extra item this application configures.
TrayBaseConfig fotoloom_config();

}  // namespace tray_base::test
