#include "shell/protection/user_protection.hpp"
#include "win32.backend.hpp"

namespace shell::win32 {

// The user protection of shell/protection, which on Windows keeps its keys
// itself (DPAPI, current user), so it is given no folder.
std::shared_ptr<DataProtection> make_protection(Win32Backend&) { return make_user_protection({}); }

}  // namespace shell::win32
