/*
 * Checks minisign signatures with libsodium. The key and the signature arrive as base64 of a whole
 * minisign text, which is decoded and split into lines, whose inner base64 is decoded again into
 * fixed-size fields. Both verify_signature() overloads and StreamingVerifier end in
 * verify_message(), which checks the signature over the file or its digest and then the global
 * signature. StreamingVerifier does this for a file that arrives in pieces: pass the bytes to
 * update() in file order, then call finish() once.
 */
#include "tray_base/updater/signature.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>

namespace tray_base::updater {

namespace {

const char* const kInvalidEncoding = "Invalid encoding in minisign data";
const char* const kVerificationFailed = "The signature verification failed";
const char* const kOtherKey = "The signature was created with a different key than the one provided";
const char* const kUnexpectedAlgorithm = "Unexpected signature algorithm";
const char* const kUnsupportedAlgorithm = "This signature algorithm is not supported by this implementation";

const std::string_view kUntrusted = "untrusted comment: ";
// parse_signature() cuts the comment at this length, so the final space belongs to the prefix and
// not to the signed bytes.
const std::string_view kTrusted = "trusted comment: ";

// libsodium wants its initialisation before other calls. The once_flag lets several threads arrive
// here together, and repeated calls cost little.
void init_sodium() {
    static std::once_flag once;
    std::call_once(once, [] { [[maybe_unused]] const int ready = sodium_init(); });
}

// Gives 0 to 63, or -1 for a byte outside the alphabet. "=" also gives -1, so decode() has to deal
// with padding before it asks here.
int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string invalid_byte(unsigned char c, std::size_t offset) {
    return "Invalid byte " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

// The outer base64 may be wrapped over several lines; an inner line has already been cut out by
// lines(), so a break inside it is an error.
enum class LineBreaks { skipped, refused };

// Standard base64 with padding. Offsets in errors count in `text` itself,
// line breaks included. Up to two "=" end the data; only line breaks may
// follow them.
shell::Result<std::string> decode(std::string_view text, LineBreaks line_breaks) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    // The newest `bits` bits of acc are not yet written out. Older bits stay above them and fall
    // off the top of the unsigned value, which does no harm because each output byte is masked.
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t symbols = 0, padding = 0, last = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c == '\n' || c == '\r') && line_breaks == LineBreaks::skipped) continue;
        // Padding needs at least one symbol before it. A leading "=" or a third one falls through
        // to base64_value() and is reported as an invalid byte.
        if (c == '=' && padding < 2 && symbols > 0) {
            ++padding;
            continue;
        }
        const int v = base64_value(c);
        if (v < 0 || padding > 0) return shell::error(invalid_byte(c, i));
        acc = (acc << 6) | std::uint32_t(v);
        bits += 6;
        ++symbols;
        last = i;
        // Four symbols give three bytes: the pending bits go 6, 12 (write, 4 left), 10 (write, 2
        // left), 8 (write, 0 left).
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Padding is required: "QQ==" has 2 + 2 characters and passes, while "QQ" is refused. Empty
    // text passes and decodes to an empty string.
    if ((symbols + padding) % 4 != 0 || symbols % 4 == 1) return shell::error("Invalid input length.");
    // The unused bits of the last symbol must be zero, so that each byte string has one spelling.
    // "QQ==" is "A" with four zero bits left over; "QR==" leaves 0001 and is refused with symbol
    // 82 at offset 1. With no symbols acc is 0, so text[last] is not read.
    if ((acc & ((1u << bits) - 1)) != 0)
        return shell::error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                            ", offset " + std::to_string(last) + ".");
    return out;
}

// Lines without their line ending ("\n" or "\r\n"). Blank lines after the
// last line of text are dropped, as minisign ignores what follows the lines
// it reads: a file saved with an extra line break still verifies.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into `text`, which must outlive them. Blank lines between other lines are
    // kept, so they count in the callers' checks of the number of lines.
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    const auto blank = [](std::string_view line) {
        return line.find_first_not_of(" \t\r") == std::string_view::npos;
    };
    while (!out.empty() && blank(out.back())) out.pop_back();
    return out;
}

// A base64 line that must decode to exactly `size` bytes.
shell::Result<std::string> decode_exact(std::string_view line, std::size_t size) {
    auto bytes = decode(line, LineBreaks::refused);
    // The exact decoding error is replaced by the general one. The size check is what allows the
    // callers to cut fields at fixed offsets.
    if (!bytes || bytes->size() != size) return shell::error(kInvalidEncoding);
    return bytes;
}

// Copies N bytes without looking at the length of `bytes`; the callers have fixed it through
// decode_exact().
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), N, out.begin());
}

bool ed25519_verify(const std::array<std::uint8_t, 64>& sig, const std::uint8_t* message, std::size_t size,
                    const std::array<std::uint8_t, 32>& key) {
    return crypto_sign_verify_detached(sig.data(), message, size, key.data()) == 0;
}

}  // namespace

shell::Result<std::string> decode_base64(std::string_view text) { return decode(text, LineBreaks::skipped); }

// Expects a comment line and a line of 42 bytes: 2 for the algorithm, 8 for the key identifier and
// 32 for the Ed25519 key.
shell::Result<PublicKey> parse_public_key(std::string_view text) {
    auto l = lines(text);
    if (l.size() != 2 || !l[0].starts_with(kUntrusted)) return shell::error(kInvalidEncoding);
    auto bytes = decode_exact(l[1], 42);
    if (!bytes) return bytes.err();
    if (bytes->compare(0, 2, "Ed") != 0) return shell::error(kUnexpectedAlgorithm);
    PublicKey key;
    copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(key.key, std::string_view(*bytes).substr(10, 32));
    return key;
}

// Expects four lines: a comment, 74 bytes (2 for the algorithm, 8 for the key identifier, 64 for
// the signature), the trusted comment and the 64 bytes of the global signature.
shell::Result<Signature> parse_signature(std::string_view text) {
    auto l = lines(text);
    if (l.size() != 4 || !l[0].starts_with(kUntrusted) || !l[2].starts_with(kTrusted))
        return shell::error(kInvalidEncoding);
    auto bytes = decode_exact(l[1], 74);
    if (!bytes) return bytes.err();
    Signature sig;
    const std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
    // "ED" signs the BLAKE2b digest of the file, "Ed" the file itself. This choice decides later
    // whether the file can be hashed as it arrives.
    if (algorithm == "ED") {
        sig.prehashed = true;
    } else if (algorithm != "Ed") {
        return shell::error(kUnsupportedAlgorithm);
    }
    copy_into(sig.key_id, std::string_view(*bytes).substr(2, 8));
    copy_into(sig.signature, std::string_view(*bytes).substr(10, 64));
    // Kept byte for byte without prefix and line ending, because the global signature covers
    // exactly these bytes.
    sig.trusted_comment = std::string(l[2].substr(kTrusted.size()));
    auto global = decode_exact(l[3], 64);
    if (!global) return global.err();
    copy_into(sig.global_signature, *global);
    return sig;
}

namespace {

// The signature over `message` (the file, or its digest for a prehashed
// signature), then the global signature, after the key identifier.
shell::Result<void> verify_message(const std::uint8_t* message, std::size_t size, const PublicKey& key,
                                   const Signature& signature) {
    init_sodium();
    // The identifier is only a label. Comparing it first gives a clearer error for a wrong key;
    // the proof is in the two verifications below.
    if (signature.key_id != key.key_id) return shell::error(kOtherKey);
    if (!ed25519_verify(signature.signature, message, size, key.key))
        return shell::error(kVerificationFailed);

    // The trusted comment is signed together with the signature, so that
    // it cannot be altered or moved to another file.
    std::string global_message(signature.signature.begin(), signature.signature.end());
    // The signed message is the 64 raw signature bytes followed directly by the comment, with no
    // separator.
    global_message += signature.trusted_comment;
    if (!ed25519_verify(signature.global_signature,
                        reinterpret_cast<const std::uint8_t*>(global_message.data()), global_message.size(),
                        key.key))
        return shell::error(kVerificationFailed);
    return shell::success();
}

using Blake2bDigest = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

shell::Result<void> verify_digest(const Blake2bDigest& digest, const PublicKey& key,
                                  const Signature& signature) {
    return verify_message(digest.data(), digest.size(), key, signature);
}

}  // namespace

shell::Result<void> verify_signature(std::string_view data, const PublicKey& key,
                                     const Signature& signature) {
    init_sodium();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    if (!signature.prehashed) return verify_message(bytes, data.size(), key, signature);
    Blake2bDigest digest{};
    // No key is passed, so this is plain BLAKE2b at its longest output, 64 bytes.
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    return verify_digest(digest, key, signature);
}

namespace {

shell::Result<std::pair<PublicKey, Signature>> parse_key_and_signature(std::string_view pubkey_base64,
                                                                       std::string_view signature_base64) {
    // Comments are bytes: minisign writes the file name into the trusted
    // comment as the file system gives it, which need not be UTF-8.
    auto key_text = decode_base64(pubkey_base64);
    if (!key_text) return key_text.err();
    auto key = parse_public_key(*key_text);
    if (!key) return key.err();

    auto signature_text = decode_base64(signature_base64);
    if (!signature_text) return signature_text.err();
    auto signature = parse_signature(*signature_text);
    if (!signature) return signature.err();
    return std::pair{*key, *signature};
}

}  // namespace

shell::Result<void> verify_signature(std::string_view data, std::string_view pubkey_base64,
                                     std::string_view signature_base64) {
    auto parsed = parse_key_and_signature(pubkey_base64, signature_base64);
    if (!parsed) return parsed.err();
    return verify_signature(data, parsed->first, parsed->second);
}

// Defined here so that the header needs no libsodium type.
struct StreamingVerifier::Digest {
    crypto_generichash_state state;
};

// A parse error is kept in parsed_ and comes out of finish(). digest_ is made only for a prehashed
// signature, and the other methods read its absence as "nothing to hash".
StreamingVerifier::StreamingVerifier(std::string_view pubkey_base64, std::string_view signature_base64)
    : parsed_(parse_key_and_signature(pubkey_base64, signature_base64)) {
    if (!parsed_ || !parsed_->second.prehashed) return;
    init_sodium();
    digest_ = std::make_unique<Digest>();
    // The length given here must equal the one in finish(), as BLAKE2b mixes the output length
    // into its start state.
    crypto_generichash_init(&digest_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined where Digest is complete, which the unique_ptr needs to delete it.
StreamingVerifier::~StreamingVerifier() = default;

void StreamingVerifier::update(std::string_view bytes) {
    if (!digest_) return;
    crypto_generichash_update(&digest_->state, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              bytes.size());
}

// The comment is readable before it has been verified; rely on it only after finish() has
// succeeded. It is empty when parsing failed.
std::string StreamingVerifier::trusted_comment() const {
    return parsed_ ? parsed_->second.trusted_comment : std::string();
}

// Also false when parsing failed, in which case finish() needs no file to report the error.
bool StreamingVerifier::needs_whole_file() const { return parsed_ && !parsed_->second.prehashed; }

// `whole_file` is used when there is no running digest, as for an "Ed" signature; otherwise the
// bytes given to update() decide.
shell::Result<void> StreamingVerifier::finish(std::string_view whole_file) {
    if (!parsed_) return parsed_.err();
    const auto& [key, signature] = *parsed_;
    if (!digest_) return verify_signature(whole_file, key, signature);
    Blake2bDigest digest{};
    crypto_generichash_final(&digest_->state, digest.data(), digest.size());
    // Finalising uses up the hash state. Dropping it makes later update() calls do nothing.
    digest_.reset();
    return verify_digest(digest, key, signature);
}

}  // namespace tray_base::updater
