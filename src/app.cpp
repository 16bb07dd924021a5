// Start-up: the fixed order of the start and of the setup step.

#include "fotoloom/app.hpp"

#include <cstdio>

#include "fotoloom/config.hpp"
#include "fotoloom/cookies/cycle.hpp"
#include "fotoloom/main_window.hpp"
#include "fotoloom/navigation.hpp"
#include "shell/plugins.hpp"
#include "tray_base/updater/flow.hpp"
#include "tray_base/updater/start_check.hpp"

namespace fotoloom {

namespace {

constexpr int fatal_status = 1;

void fatal_line(const std::string& message) {
    std::fputs((message + "\n").c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

tray_base::TrayBaseConfig tray_base_config() {
    tray_base::TrayBaseConfig c;
    c.app_name = product_name;
    c.extra_items = {{"refresh", "Refresh"}};
    c.include_hide_item = false;
    c.include_always_on_top_item = false;
    return c;
}

// The main window comes first: its web view starts its processes and its
// page while the rest is set up. Nothing can tell the two first steps apart
// in time, since no event reaches a handler before this step returns; when
// the tray base cannot start, the window goes as if it had never been made.
shell::Result<void> setup(const shell::App& app) {
    // Asked to quit a copy that is not running: nothing to start.
    if (tray_base::asks_to_quit(app.args())) {
        app.exit(0);
        return shell::success();
    }
    auto window = create_main_window(app);
    if (!window) return window.err();
    if (auto r = tray_base::init_tray_base(app, tray_base_config()); !r) {
        (void)window.value().destroy();
        return r;
    }
    if (auto r = tray_base::create_tray(app, std::string(product_name)); !r) return r;
    tray_base::apply_window_settings(app);
    auto save_before_quit = cookies::start_cookie_cycle(app, window.value());
    if (!save_before_quit) {
        // Fatal, but not a setup error: the process ends with this line alone.
        fatal_line(save_before_quit.error());
        app.tell_start_failed(save_before_quit.error());
        app.exit(fatal_status);
        return shell::success();
    }
    tray_base::set_before_quit_hook(app, std::move(*save_before_quit));
    app.listen("tray:action", [app](const std::string& payload) { handle_tray_action(app, payload); });
    // Its first check waits for the end of the start; the tray's "Check for
    // Updates" wakes it.
    tray_base::updater::start_update_thread(app);
    // The window and the tray are up: an update that started this copy may
    // let the previous version go.
    tray_base::updater::confirm_started(app);
    return shell::success();
}

shell::Builder& assemble(shell::Builder& builder) {
    tray_base::configure_builder(builder);
    builder.plugin(shell::plugins::notification());
    builder.setup([](shell::App& app) { return setup(app); });
    builder.on_window_event(tray_base::handle_window_event);
    return builder;
}

int run(shell::Builder builder, std::vector<std::string> args) {
    assemble(builder);
    auto config = build_config_on_thread();
    if (!config) {
        builder.tell_start_failed(config.error());
        return fatal_status;
    }
    auto app = builder.build(std::move(config).value(), std::move(args));
    if (!app) {
        builder.tell_start_failed("error while building the application: " + app.error());
        return fatal_status;
    }
    return shell::Builder::run(app.value());
}

}  // namespace fotoloom
