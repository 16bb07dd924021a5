#pragma once
// minisign verification with Ed25519: the signature over the file itself
// ("Ed") or over its BLAKE2b-512 digest ("ED"), then the global signature
// over the signature and its trusted comment.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace tray_base::updater {

// Standard base64 with padding, as the configuration and the manifest carry
// it: line breaks are skipped wherever they fall, so text wrapped at 76
// columns or ending with a line break (what the base64 tool writes) reads
// too. The error names the first bad byte and its offset in `text`.
shell::Result<std::string> decode_base64(std::string_view text);

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": signs the BLAKE2b-512 digest of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line and the key line.
// Comments are bytes, in any encoding; blank lines at the end are ignored.
shell::Result<PublicKey> parse_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted
// comment and global signature lines. Comments are bytes, in any encoding;
// blank lines at the end are ignored.
shell::Result<Signature> parse_signature(std::string_view text);

// Verifies `data` against a key and a signature, both given as the base64 of
// their file's text (as the configuration and the manifest carry them).
shell::Result<void> verify_signature(std::string_view data, std::string_view pubkey_base64,
                                     std::string_view signature_base64);
shell::Result<void> verify_signature(std::string_view data, const PublicKey& key, const Signature& signature);

// Verifies a file while it streams past. A prehashed signature ("ED")
// hashes each piece as it arrives, so the verdict costs nothing after the
// last one; a legacy signature ("Ed") signs the file itself and needs it
// whole at the end. A key or signature that cannot be read is reported by
// `finish`, as `verify_signature` would report it.
class StreamingVerifier {
public:
    StreamingVerifier(std::string_view pubkey_base64, std::string_view signature_base64);
    ~StreamingVerifier();
    StreamingVerifier(const StreamingVerifier&) = delete;
    StreamingVerifier& operator=(const StreamingVerifier&) = delete;

    // The next piece of the file.
    void update(std::string_view bytes);
    // Whether `finish` needs the whole file.
    bool needs_whole_file() const;
    // The verdict once every piece has been given; `whole_file` is read
    // only when `needs_whole_file`.
    shell::Result<void> finish(std::string_view whole_file = {});
    // The signature's trusted comment; empty when it could not be read. It
    // is worth anything only once `finish` has succeeded.
    std::string trusted_comment() const;

private:
    struct Digest;
    shell::Result<std::pair<PublicKey, Signature>> parsed_;
    std::unique_ptr<Digest> digest_;
};

}  // namespace tray_base::updater
