#pragma once
// Per-user data protection on Linux: bytes sealed with XChaCha20-Poly1305
// under a random 256-bit key, behind a short versioned header that names the
// key store holding the key. The key lives in the user's Secret Service
// keyring or, when no Secret Service answers or its default collection is
// locked or missing, in a file readable by the user only and bound to this
// machine.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/protect.hpp"
#include "shell/protection/user_protection.hpp"
#include "shell/result.hpp"

namespace shell {

using ProtectionKey = std::array<unsigned char, 32>;

// Where a protection key is kept. Called from any thread but the main thread.
class KeyStore {
public:
    virtual ~KeyStore() = default;
    // Written into the header of everything sealed with this store's key.
    virtual std::uint8_t id() const = 0;
    // For the one diagnostic line that says which store is in use.
    virtual std::string describe() = 0;
    // The key. When there is none yet it is made and kept if `create` is
    // set, else that is an error; an error too when the store cannot be used.
    virtual Result<ProtectionKey> key(bool create) = 0;
};

inline constexpr std::uint8_t keyring_store_id = 1;
inline constexpr std::uint8_t file_store_id = 2;

inline constexpr std::chrono::milliseconds default_keyring_timeout{5000};

// The default collection of the Secret Service, through libsecret. The key is
// an item of `application`. Every exchange with the service is bounded by
// `timeout`: silence (a password prompt nobody answers, a hung daemon) counts
// as no Secret Service, and the store then stays unavailable.
std::shared_ptr<KeyStore> make_keyring_key_store(std::string application,
                                                 std::chrono::milliseconds timeout = default_keyring_timeout);

// The key file "data-protection.key" in `dir`, created with mode 0600. The
// key used is derived from the file and the first readable machine id, so a
// copy of the file on another machine opens nothing.
std::shared_ptr<KeyStore> make_file_key_store(std::filesystem::path dir,
                                              std::vector<std::filesystem::path> machine_id_files = {
                                                  "/etc/machine-id", "/var/lib/dbus/machine-id"});

// Seals with the first of `stores` that gives a key (chosen once, at first
// use) and opens with the store whose id the header names.
std::shared_ptr<DataProtection> make_sealing_protection(std::vector<std::shared_ptr<KeyStore>> stores);

}  // namespace shell
