#pragma once
// The per-user data protection this backend hands out.

#include <memory>

#include "gtk.backend.hpp"

namespace shell::gtk {

std::shared_ptr<DataProtection> make_protection(GtkBackend& backend);

}  // namespace shell::gtk
