#include "gtk.protection.hpp"

#include "shell/protection/user_protection.hpp"

namespace shell::gtk {

// The user's keyring, or a key file bound to this machine, in the
// application data folder ("." when that cannot be resolved).
std::shared_ptr<DataProtection> make_protection(GtkBackend& backend) {
    auto dir = backend.app_data_dir(backend.config().identifier);
    return make_user_protection(dir ? *dir : std::filesystem::path("."));
}

}  // namespace shell::gtk
