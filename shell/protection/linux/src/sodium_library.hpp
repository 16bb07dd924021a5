#pragma once
// libsodium, mapped into the process only while a caller holds it: the
// resident process needs it for the moments it seals, opens or makes a key,
// and gives its pages back in between.

#include <sodium.h>

#include <memory>

#include "shell/result.hpp"

namespace shell {

struct Sodium {
    decltype(&::randombytes_buf) randombytes_buf = nullptr;
    decltype(&::crypto_generichash) crypto_generichash = nullptr;
    decltype(&::sodium_hex2bin) sodium_hex2bin = nullptr;
    decltype(&::sodium_bin2hex) sodium_bin2hex = nullptr;
    decltype(&::crypto_aead_xchacha20poly1305_ietf_encrypt) aead_encrypt = nullptr;
    decltype(&::crypto_aead_xchacha20poly1305_ietf_decrypt) aead_decrypt = nullptr;
};

// The library, loaded and initialised; it is unloaded when the last holder
// lets go. An error when it cannot be loaded or initialised.
Result<std::shared_ptr<const Sodium>> load_sodium();

// Overwrites secret bytes in a way the compiler keeps.
void wipe(void* data, std::size_t size);

}  // namespace shell
