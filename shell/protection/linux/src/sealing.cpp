/*
 * Builds and opens sealed byte strings. `seal` writes header, nonce, ciphertext and tag into one
 * buffer, and `open` reads them back by the same offsets. A caller uses `store_id` first to learn
 * which store's key to pass to `open`. No state is kept between calls.
 */
#include "sealing.hpp"

#include "sodium_library.hpp"

namespace shell::sealing {

namespace {

constexpr std::size_t header_size = magic.size() + 2;
constexpr std::size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

}  // namespace

bool is_sealed(std::string_view bytes) { return bytes.starts_with(magic); }

std::optional<std::uint8_t> store_id(std::string_view sealed) {
    // The size check comes before the two header bytes are read: offset 4 holds the version,
    // offset 5 the store id.
    if (!is_sealed(sealed) || sealed.size() < header_size) return std::nullopt;
    if (static_cast<std::uint8_t>(sealed[magic.size()]) != format_version) return std::nullopt;
    return static_cast<std::uint8_t>(sealed[magic.size() + 1]);
}

Result<std::string> seal(std::string_view plain, std::uint8_t store, const ProtectionKey& key) {
    auto sodium = load_sodium();
    if (!sodium) return sodium.err();
    std::string out(magic);
    out += static_cast<char>(format_version);
    out += static_cast<char>(store);
    // Sized before any pointer is taken, since resizing may move the buffer. A 10-byte text gives
    // 6 + 24 + 10 + 16 = 56 bytes.
    out.resize(header_size + nonce_size + plain.size() + tag_size);
    unsigned char* nonce = bytes_of(out) + header_size;
    (*sodium)->randombytes_buf(nonce, nonce_size);
    unsigned long long sealed_size = 0;
    (*sodium)->aead_encrypt(nonce + nonce_size, &sealed_size, bytes_of(plain), plain.size(), bytes_of(out),
                            header_size, nullptr, nonce, key.data());
    out.resize(header_size + nonce_size + sealed_size);
    return out;
}

Result<std::string> open(std::string_view sealed, const ProtectionKey& key) {
    // At least 46 bytes, which keeps the subtractions below from wrapping around; exactly 46 is a
    // sealed empty text.
    if (sealed.size() < header_size + nonce_size + tag_size) return error("sealed data: too short");
    auto sodium = load_sodium();
    if (!sodium) return sodium.err();
    const unsigned char* nonce = bytes_of(sealed) + header_size;
    const unsigned char* cipher = nonce + nonce_size;
    const std::size_t cipher_size = sealed.size() - header_size - nonce_size;
    std::string plain(cipher_size - tag_size, '\0');
    unsigned long long plain_size = 0;
    // The header is passed as associated data, as in `seal`, so a changed version or store id
    // fails just like a wrong key.
    if ((*sodium)->aead_decrypt(bytes_of(plain), &plain_size, nullptr, cipher, cipher_size, bytes_of(sealed),
                                header_size, nonce, key.data()) != 0)
        return error("sealed data: cannot be opened with this user's key");
    plain.resize(plain_size);
    return plain;
}

}  // namespace shell::sealing
