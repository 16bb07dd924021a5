#pragma once
// Per-user data protection: bytes sealed so that only the same user on the
// same machine can open them again.

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace shell {

class DataProtection {
public:
    virtual ~DataProtection() = default;
    // Seals `plain` for the current user. Any thread but the main thread.
    virtual Result<std::string> protect(std::string_view plain) = 0;
    // Opens bytes made by `protect`. Bytes that are not sealed data are
    // returned unchanged; sealed data that cannot be opened (another user,
    // another machine, tampering) is an error.
    virtual Result<std::string> unprotect(std::string_view bytes) = 0;
    // A short description of the key store in use, for one diagnostic line.
    virtual std::string describe() = 0;
};

}  // namespace shell
