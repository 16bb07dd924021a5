/*
 * Picks the directory that user protection is built on: the application's data directory, or "."
 * when the backend gives none.
 */
#include "shell/protection/app_protection.hpp"

#include "shell/protection/user_protection.hpp"

namespace shell {

std::shared_ptr<DataProtection> make_app_protection(Backend& backend, const std::string& identifier) {
    auto dir = backend.app_data_dir(identifier);
    return make_user_protection(dir ? *dir : std::filesystem::path("."));
}

}  // namespace shell
