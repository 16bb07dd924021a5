#pragma once
// The tray base: turns a single-window shell application into a resident
// tray application. The application configures it with one record and then
// uses the operations below.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace tray_base {

struct ExtraMenuItem {
    std::string id;
    std::string label;
};

struct TrayBaseConfig {
    std::string app_name = "App";
    std::string settings_file_name = "settings.json";
    std::vector<ExtraMenuItem> extra_items;
    std::string main_window_label = "main";
    // Consulted only when no valid settings file exists.
    std::map<std::string, nlohmann::json> default_settings;
    bool include_hide_item = true;
    bool include_always_on_top_item = true;
    bool show_on_startup = true;
};

using BeforeQuitHook = std::function<void()>;

// Adds the opener (link interception on), single-instance, start-at-login
// and updater plugins, and the page-load hook, in that order.
shell::Builder& configure_builder(shell::Builder& builder);

// Loads or creates the settings and registers TrayBaseState and QuittingFlag.
shell::Result<void> init_tray_base(const shell::App& app, TrayBaseConfig config);

void set_before_quit_hook(const shell::App& app, BeforeQuitHook hook);
// Runs the hook on the thread "before-quit" and waits for it at most 5 s.
void run_before_quit_hook(const shell::App& app, bool take);

// Creates the tray icon "main-tray" and starts the automatic update checks.
shell::Result<void> create_tray(const shell::App& app, std::optional<std::string> tooltip);

// Applies always on top and opacity to the main window and reveals it
// unless the start is to stay minimised.
void apply_window_settings(const shell::App& app);

void show_main_window(const shell::App& app);
void hide_main_window(const shell::App& app);

// Installed by the application on the builder; main thread.
void handle_window_event(const shell::App& app, const shell::Window& window, shell::WindowEvent& event);
// Installed by configure_builder; main thread.
void handle_page_load(const shell::App& app, const shell::Window& webview, const shell::PageLoadEvent& event);

}  // namespace tray_base
