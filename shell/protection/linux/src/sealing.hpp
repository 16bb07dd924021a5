#pragma once
// The sealed format: a 6-byte header (magic "\0SPK", format version, key
// store id), a 24-byte nonce, then the XChaCha20-Poly1305 ciphertext and tag.
// The header is authenticated with the content.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/protection/sealing_protection.hpp"

namespace shell::sealing {

inline constexpr std::string_view magic{"\0SPK", 4};
inline constexpr std::uint8_t format_version = 1;

// True when `bytes` carry the sealed header's magic (of any version).
bool is_sealed(std::string_view bytes);

// The key store id named by a sealed header; nullopt when the header is
// short or of an unknown version.
std::optional<std::uint8_t> store_id(std::string_view sealed);

Result<std::string> seal(std::string_view plain, std::uint8_t store, const ProtectionKey& key);
Result<std::string> open(std::string_view sealed, const ProtectionKey& key);

}  // namespace shell::sealing
