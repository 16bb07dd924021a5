// DataProtection through DPAPI for the current user.
#include "shell/protection/dpapi_protection.hpp"

#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include "windows.text.hpp"

namespace shell {

namespace {

// Four magic bytes and one version byte: the DPAPI blob starts at offset 5.
constexpr std::size_t header_size = dpapi_magic.size() + 1;

// Only points at the caller's bytes, which must outlive the system call. The cast is there because
// DATA_BLOB has no const form; the input is only read.
DATA_BLOB blob_of(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                     reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Takes over a blob the system allocated.
std::string take(DATA_BLOB& out) {
    // Copied before LocalFree, which ends the life of the blob.
    std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return bytes;
}

class DpapiProtection final : public DataProtection {
public:
    Result<std::string> protect(std::string_view plain) override {
        DATA_BLOB in = blob_of(plain);
        DATA_BLOB out{};
        // With UI forbidden the call fails rather than waiting on a prompt.
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return error("protect: " + win::last_error_text());
        std::string sealed(dpapi_magic);
        sealed.push_back(dpapi_format_version);
        return sealed + take(out);
    }

    Result<std::string> unprotect(std::string_view bytes) override {
        // Bytes without the magic count as plain and come back unchanged, as a success; only
        // marked bytes can fail.
        if (!bytes.starts_with(dpapi_magic)) return std::string(bytes);
        // The size test comes first, so the version byte is read only when it exists.
        if (bytes.size() < header_size || bytes[dpapi_magic.size()] != dpapi_format_version)
            return error("sealed data: unknown format");
        DATA_BLOB in = blob_of(bytes.substr(header_size));
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return error("sealed data: " + win::last_error_text());
        return take(out);
    }

    std::string describe() override { return "DPAPI, current user"; }
};

}  // namespace

std::shared_ptr<DataProtection> make_dpapi_protection() { return std::make_shared<DpapiProtection>(); }

std::shared_ptr<DataProtection> make_user_protection(const std::filesystem::path&) {
    return make_dpapi_protection();
}

}  // namespace shell
