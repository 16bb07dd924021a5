#include "tray_base/single_instance.hpp"

#include "tray_base/main_window.hpp"
#include "tray_base/quit.hpp"

namespace tray_base {

// A second launch brings this copy's window forward, also when it was
// started minimised, unless it asks this copy to quit (`--quit`); nothing
// else it was given plays a part.
void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
    if (asks_to_quit(args)) {
        request_quit(app);
        return;
    }
    show_main_window(app);
}

}  // namespace tray_base
