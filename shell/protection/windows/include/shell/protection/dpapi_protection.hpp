#pragma once
// Per-user data protection on Windows: DPAPI (CryptProtectData) for the
// current user, behind a short versioned header. Only the same user, on the
// same machine or through the same roaming profile, can open the data again.

#include <memory>
#include <string_view>

#include "shell/protect.hpp"
#include "shell/protection/user_protection.hpp"

namespace shell {

// The header in front of the DPAPI blob.
inline constexpr std::string_view dpapi_magic{"\0DPA", 4};
inline constexpr char dpapi_format_version = 1;

std::shared_ptr<DataProtection> make_dpapi_protection();

}  // namespace shell
