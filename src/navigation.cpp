// The home action and the new-window policy.

#include "fotoloom/navigation.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "fotoloom/build_settings.hpp"
#include "fotoloom/main_window.hpp"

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

bool opens_in_default_handler(std::string_view url) {
    // The same schemes the opener's link script hands on.
    static constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return std::find(allowed.begin(), allowed.end(), scheme) != allowed.end();
}

shell::NewWindowVerdict handle_new_window(const shell::App& app, const std::string& url) {
    if (std::string_view(url).starts_with(blank_page_prefix)) return shell::NewWindowVerdict::refuse;
    // A page must not launch local files or other programs through the
    // default handler: other schemes open nothing.
    if (opens_in_default_handler(url)) (void)app.open_url(url);
    return shell::NewWindowVerdict::refuse;
}

}  // namespace fotoloom
