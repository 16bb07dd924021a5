#pragma once
// The data protection every backend hands out to the application.

#include <memory>
#include <string>

#include "shell/backend.hpp"
#include "shell/protect.hpp"

namespace shell {

// The user's protection (user_protection.hpp), with the application data
// folder of `identifier` for the key file where the platform needs one, or
// "." when that folder cannot be resolved.
std::shared_ptr<DataProtection> make_app_protection(Backend& backend, const std::string& identifier);

}  // namespace shell
