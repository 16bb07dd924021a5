#include "tray_base/single_instance.hpp"

#include "tray_base/main_window.hpp"

namespace tray_base {

// A second launch brings this copy's window forward, also when it was
// started minimised; what the second launch was given plays no part.
void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
    show_main_window(app);
}

}  // namespace tray_base
