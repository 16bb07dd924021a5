// placeholder until the tray base lands: keeps the application linkable.
#include "tray_base/tray_base.hpp"

namespace tray_base {
// Hands back the same builder, so a chain of calls can go on; no plugin or handler is added.
shell::Builder& configure_builder(shell::Builder& builder) { return builder; }
// Reports success without reading settings or registering any state, so the caller's setup step
// carries on.
shell::Result<void> init_tray_base(const shell::App&, TrayBaseConfig) { return shell::success(); }
void set_before_quit_hook(const shell::App&, BeforeQuitHook) {}
// Returns at once: no hook is kept, so there is none to wait for.
void run_before_quit_hook(const shell::App&, bool) {}
shell::Result<void> create_tray(const shell::App&, std::optional<std::string>) { return shell::success(); }
void apply_window_settings(const shell::App&) {}
void show_main_window(const shell::App&) {}
void hide_main_window(const shell::App&) {}
void handle_window_event(const shell::App&, const shell::Window&, shell::WindowEvent&) {}
void handle_page_load(const shell::App&, const shell::Window&, const shell::PageLoadEvent&) {}
}  // namespace tray_base
