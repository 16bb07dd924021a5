/*
 * Passes calls on a tray icon to its implementation: changes go through the core's on_main, while
 * id and hosted are read on the calling thread.
 */
#include "shell/tray.hpp"

#include "core.hpp"

namespace shell {

const std::string& Tray::id() const { return impl_->id(); }

Result<void> Tray::set_menu(const Menu& menu) {
    return core_->on_main([impl = impl_, menu] { return impl->set_menu(menu); });
}

bool Tray::hosted() const { return impl_->hosted(); }

Result<void> Tray::set_visible(bool visible) {
    return core_->on_main([impl = impl_, visible] { return impl->set_visible(visible); });
}

}  // namespace shell
