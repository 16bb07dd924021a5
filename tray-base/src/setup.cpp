#include "tray_base/setup.hpp"

#include <cstdio>
#include <system_error>

#include "shell/os.hpp"
#include "shell/plugins.hpp"
#include "tray_base/before_quit.hpp"
#include "tray_base/builder.hpp"
#include "tray_base/close_hint.hpp"
#include "tray_base/main_window.hpp"
#include "tray_base/quit.hpp"
#include "tray_base/reveal.hpp"
#include "tray_base/single_instance.hpp"
#include "tray_base/start_at_login.hpp"
#include "tray_base/state.hpp"
#include "tray_base/updater/flow.hpp"

namespace tray_base {

namespace fs = std::filesystem;

namespace {

// The per-user application data folder, and never the working folder in its
// place: a program started at login works in the system's folder, one
// started from its shortcut in its install folder, and settings written
// there are another user's or lost.
shell::Result<fs::path> settings_folder(const shell::App& app) {
    auto dir = app.app_data_dir();
    if (!dir) return shell::error("settings folder: " + dir.error());
    return *dir;
}

// An update's hand-over quits as the tray's Quit does: the quitting flag
// first, so that a close request ends the window, then the before-quit hook,
// which the main loop serves while this thread waits for it.
void quit_for_hand_over(const shell::App& app, bool starting) {
    if (auto flag = app.state<QuittingFlag>()) flag->value.store(starting, std::memory_order_seq_cst);
    if (starting) run_before_quit_hook(app, false);
}

std::shared_ptr<TrayBaseState> make_state(TrayBaseConfig& config, fs::path settings_path,
                                          StartSettings settings) {
    auto state = std::make_shared<TrayBaseState>();
    state->app_name = std::move(config.app_name);
    state->settings_path = std::move(settings_path);
    state->main_window_label = std::move(config.main_window_label);
    state->settings = std::make_shared<Locked<PersistedSettings>>(std::move(settings.settings));
    state->settings_file_unread = settings.unread.has_value();
    state->default_settings = config.default_settings;
    state->extra_items = std::make_shared<Locked<std::vector<ExtraMenuItem>>>(std::move(config.extra_items));
    state->before_quit_hook = std::make_shared<Locked<std::optional<BeforeQuitHook>>>();
    state->include_hide_item = config.include_hide_item;
    state->include_always_on_top_item = config.include_always_on_top_item;
    state->show_on_startup = config.show_on_startup;
    state->close_hint_shown = close_hint_was_shown(state->settings_path);
    return state;
}

}  // namespace

shell::Builder& configure_builder(shell::Builder& builder) {
    return builder.plugin(shell::plugins::opener(true))
        .plugin(shell::plugins::single_instance(on_second_instance))
        .plugin(shell::plugins::autostart({}))
        .plugin(updater::plugin())
        .on_page_load(handle_page_load)
        .on_session_end(request_quit)
        .on_session_query(save_before_session_end);
}

shell::Result<void> init_tray_base(const shell::App& app, TrayBaseConfig config) {
    auto folder = settings_folder(app);
    if (!folder) return folder.err();
    std::error_code ignored;  // a later write reports what is wrong with it
    fs::create_directories(*folder, ignored);
    fs::path settings_path = *folder / shell::os::path_from_utf8(config.settings_file_name);

    auto settings =
        load_start_settings(settings_path, config.default_settings, config.unreadable_settings_wait);
    if (!settings) return settings.err();
    if (settings->unread)
        std::fprintf(stderr, "[tray] settings: %s; starting with the defaults, the file is kept as it is\n",
                     settings->unread->c_str());
    app.manage(std::make_shared<updater::TrayHooks>(updater::TrayHooks{config.app_name, quit_for_hand_over}));
    app.manage(make_state(config, std::move(settings_path), std::move(*settings)));
    app.manage(std::make_shared<QuittingFlag>());
    repair_start_at_login(app);
    return shell::success();
}

}  // namespace tray_base
