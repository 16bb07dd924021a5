// placeholder until the cookie cycle lands: keeps the application linkable.
#include "fotoloom/cookies/cycle.hpp"

namespace fotoloom::cookies {
shell::Result<void> start_restore_thread(const shell::App&, shell::Window) { return shell::success(); }
std::function<void()> before_quit_hook(const shell::App&) {
    return [] {};
}
}  // namespace fotoloom::cookies
