// Starts the tray base on the testing shell with its settings in the folder
// given as the only argument, prints "ready" once the tray exists, then
// toggles "Start Minimised" and "Always on Top" until it is killed.

#include <cstdio>
#include <filesystem>

#include "shell/testing/test_shell.hpp"
#include "tray_base/tray_base.hpp"

namespace {

shell::Config toggler_config() {
    shell::Config config;
    config.product_name = "Fotoloom";
    config.version = "1.0.2";
    config.identifier = "io.example.settings-toggler";
    config.default_icon = shell::Icon{1, 1, {255, 0, 0, 255}};
    return config;
}

shell::Result<void> setup(shell::App& app) {
    if (auto r = tray_base::init_tray_base(app, tray_base::TrayBaseConfig{}); !r) return r;
    shell::WindowOptions window;
    window.label = "main";
    window.url = "https://example.test/";
    window.visible = false;
    if (auto r = app.create_window(window); !r) return r.err();
    return tray_base::create_tray(app, "Fotoloom");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: settings_toggler FOLDER\n");
        return 2;
    }
    shell::testing::TestShell shell;
    shell.set_app_data_dir(std::filesystem::path(argv[1]));
    shell::Builder builder = shell.builder();
    tray_base::configure_builder(builder);
    builder.on_window_event(tray_base::handle_window_event);
    builder.setup(setup);
    shell::App app = shell.start(std::move(builder), toggler_config());
    if (!shell.tray(tray_base::main_tray_id)) {
        std::fprintf(stderr, "settings_toggler: no tray\n");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (unsigned long i = 0;; ++i) {
        shell.click_menu(tray_base::main_tray_id, i % 2 ? "always-on-top" : "start-minimised");
    }
}
