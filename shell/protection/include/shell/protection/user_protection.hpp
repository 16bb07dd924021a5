#pragma once
// The per-user data protection of the platform the program is built for:
// on Linux, sealing under a key kept in the Secret Service keyring or in a key
// file in `app_data_dir` (see sealing_protection.hpp); on Windows, DPAPI for
// the current user (see dpapi_protection.hpp).

#include <filesystem>
#include <memory>

#include "shell/protect.hpp"

namespace shell {

std::shared_ptr<DataProtection> make_user_protection(const std::filesystem::path& app_data_dir);

}  // namespace shell
