#pragma once
// The main window's opacity: the window's own translucency, or the page faded.

#include <cstdint>
#include <string>

#include "shell/app.hpp"

namespace tray_base {

// opacity * 255, rounded half away from zero and limited to 0..255.
std::uint8_t opacity_alpha(double opacity);
// Window-level translucency; false when the platform cannot apply it.
bool set_window_opacity(shell::Window& window, double opacity);
// The opacity as the page style gets it: shortest round-trip decimal,
// no exponent, no decimal point for whole numbers.
std::string page_opacity_text(double opacity);
// Makes the window translucent, or fades the page when the window cannot be.
void apply_page_opacity(const shell::App& app, double opacity);

}  // namespace tray_base
