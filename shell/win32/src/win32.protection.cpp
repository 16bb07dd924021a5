#include "shell/protection/user_protection.hpp"
#include "win32.backend.hpp"

namespace shell::win32 {

// DPAPI for the current user.
std::shared_ptr<DataProtection> make_protection(Win32Backend& backend) {
    auto dir = backend.app_data_dir(backend.config().identifier);
    return make_user_protection(dir ? *dir : std::filesystem::path("."));
}

}  // namespace shell::win32
