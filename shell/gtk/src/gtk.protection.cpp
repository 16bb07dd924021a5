#include "gtk.protection.hpp"

namespace shell::gtk {

namespace {

// Stands in until the keyring-backed protection is linked: bytes pass
// through unchanged, and the file modes keep them private to the user.
class PassThrough final : public DataProtection {
public:
    Result<std::string> protect(std::string_view plain) override { return std::string(plain); }
    Result<std::string> unprotect(std::string_view bytes) override { return std::string(bytes); }
    std::string describe() override { return "none (file permissions only)"; }
};

}  // namespace

std::shared_ptr<DataProtection> make_protection(GtkBackend&) { return std::make_shared<PassThrough>(); }

}  // namespace shell::gtk
