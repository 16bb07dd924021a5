/*
 * Puts a complete tray base application on a testing shell in one call, so that a test states only
 * what differs from the usual start. start_app fills a builder with the plugins, the window event
 * handler and a setup step, then passes it to the shell with the arguments. The setup step runs in
 * a fixed order and returns the first error it meets. The remaining helpers prepare or inspect
 * what surrounds such a start: files, window flags, further windows and the configuration.
 */
#include "support.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "eventually.hpp"

namespace tray_base::test {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
    // A file that cannot be opened reads as an empty string; binary mode keeps the line endings as
    // they are on disk.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
    // The parent folder must exist, since opening the stream creates the file only.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return test_support::eventually(condition, timeout, std::chrono::milliseconds(5));
}

void reset_window_flags() {
    window_flags().main_window_active = false;
    window_flags().main_window_shown = false;
    window_flags().startup_reveal_started = false;
}

shell::Config test_config(bool with_icon) {
    shell::Config config;
    config.product_name = "Fotoloom";
    config.version = "1.0.2";
    config.identifier = "io.example.tray-base-test";
    config.own_sites.home = "https://example.test/";
    if (with_icon) config.default_icon = shell::Icon{1, 1, {255, 0, 0, 255}};
    return config;
}

shell::App start_app(shell::testing::TestShell& shell, const StartOptions& options) {
    shell::Builder builder = shell.builder();
    configure_builder(builder);
    builder.on_window_event(handle_window_event);
    // The step holds its own copy of the options, so it does not depend on the caller's object.
    builder.setup([options](shell::App& app) -> shell::Result<void> {
        if (auto r = init_tray_base(app, options.config); !r) return r;
        if (options.create_window) {
            shell::WindowOptions window;
            window.label = "main";
            window.url = "https://example.test/";
            window.visible = false;
            if (auto r = app.create_window(window); !r) return r.err();
        }
        if (options.create_tray) {
            if (auto r = create_tray(app, "Fotoloom"); !r) return r;
        }
        if (options.apply_window_settings) apply_window_settings(app);
        return shell::success();
    });
    return shell.start(std::move(builder), test_config(options.with_icon), options.args);
}

void open_window(shell::testing::TestShell& shell, const shell::App& app, const std::string& label,
                 bool visible) {
    shell::WindowOptions window;
    window.label = label;
    window.url = "https://example.test/";
    window.visible = visible;
    shell.on_main([&] {
        if (auto r = app.create_window(window); !r) throw std::runtime_error(r.error());
    });
}

TrayBaseConfig fotoloom_config() {
    TrayBaseConfig config;
    config.app_name = "Fotoloom";
    // The menu shows this id with a prefix, as "extra:refresh".
    config.extra_items = {{"refresh", "Refresh"}};
    config.include_hide_item = false;
    config.include_always_on_top_item = false;
    return config;
}

}  // namespace tray_base::test
