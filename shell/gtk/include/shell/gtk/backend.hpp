#pragma once
// The Linux desktop backend: GTK 3, WebKitGTK, a StatusNotifierItem tray.

#include <memory>

#include "shell/backend.hpp"

namespace shell::gtk {

std::shared_ptr<Backend> make_backend();

}  // namespace shell::gtk
