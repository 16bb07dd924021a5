#pragma once
// The record an application hands to the tray base to configure it.

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tray_base {

// One application-supplied tray menu entry; its menu id is "extra:" + id.
struct ExtraMenuItem {
    std::string id;
    std::string label;
};

// The main window's label unless the application names another.
inline constexpr std::string_view default_main_window_label = "main";

struct TrayBaseConfig {
    std::string app_name = "App";
    std::string settings_file_name = "settings.json";
    std::vector<ExtraMenuItem> extra_items;
    std::string main_window_label{default_main_window_label};
    // Consulted only when no valid settings file exists.
    std::map<std::string, nlohmann::json> default_settings;
    bool include_hide_item = true;
    bool include_always_on_top_item = true;
    bool show_on_startup = true;
    // How long the start waits for a settings file that is there but cannot
    // be read before it starts with the defaults.
    std::chrono::milliseconds unreadable_settings_wait = std::chrono::seconds(15);
};

// The application's last action before quitting or installing; runs on the
// thread "before-quit".
using BeforeQuitHook = std::function<void()>;

}  // namespace tray_base
