#include "tray_base/window_opacity.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "tray_base/main_window.hpp"

namespace tray_base {

std::uint8_t opacity_alpha(double opacity) {
    const double alpha = std::round(opacity * 255.0);  // halves away from zero
    if (std::isnan(alpha)) return 255;
    return static_cast<std::uint8_t>(std::clamp(alpha, 0.0, 255.0));
}

bool set_window_opacity(shell::Window& window, double opacity) {
    // The backend adds or removes the platform's layered style; 255 removes it.
    return window.set_alpha(opacity_alpha(opacity));
}

std::string page_opacity_text(double opacity) {
    char text[64];
    auto [end, ec] = std::to_chars(text, text + sizeof text, opacity, std::chars_format::fixed);
    if (ec != std::errc()) return "1";
    return std::string(text, end);
}

void apply_page_opacity(const shell::App& app, double opacity) {
    opacity = std::clamp(opacity, 0.0, 1.0);
    auto window = find_main_window(app);
    if (!window) return;
    if (set_window_opacity(*window, opacity)) {
        (void)window->eval("document.documentElement.style.opacity = '';");
    } else {
        // The window cannot be translucent here: fade the page instead.
        (void)window->eval("document.documentElement.style.opacity = '" + page_opacity_text(opacity) + "';");
    }
}

}  // namespace tray_base
