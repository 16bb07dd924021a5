#include "shell/protection/user_protection.hpp"
#include "win32.backend.hpp"

namespace shell::win32 {

// DPAPI for the current user, which keeps its keys itself: no folder.
std::shared_ptr<DataProtection> make_protection(Win32Backend&) { return make_user_protection({}); }

}  // namespace shell::win32
