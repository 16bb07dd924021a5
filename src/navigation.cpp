// The home action and the new-window policy.

#include "fotoloom/navigation.hpp"

#include "fotoloom/build_settings.hpp"
#include "fotoloom/main_window.hpp"
#include "shell/opener.hpp"

namespace fotoloom {

void navigate_home(const shell::App& app) {
    auto window = app.get_window(std::string(main_window_label));
    if (!window) return;
    (void)window->navigate(std::string(build::home_url));
}

void handle_tray_action(const shell::App& app, const std::string& payload) {
    std::string_view id = payload;
    while (id.starts_with('"')) id.remove_prefix(1);
    while (id.ends_with('"')) id.remove_suffix(1);
    if (id == "refresh") navigate_home(app);
}

// The same schemes the opener's link script hands on.
bool opens_in_default_handler(std::string_view url) { return shell::opener_allows(url); }

void handle_new_window(const shell::App& app, const std::string& url) {
    if (std::string_view(url).starts_with(blank_page_prefix)) return;
    // A page must not launch local files or other programs through the
    // default handler: other schemes open nothing.
    if (opens_in_default_handler(url)) (void)app.open_url(url);
}

}  // namespace fotoloom
