// minisign data as the updater reads it: the public key file, the signature
// file, and their base64 forms as the configuration and the manifest carry
// them. The first byte chooses the reader; the rest is the input.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tray_base/updater/signature.hpp"

using namespace tray_base::updater;

namespace {

// A key made with minisign -G for these seeds; corpus/minisign holds
// signatures it made over this text.
constexpr std::string_view key_base64 =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUM0MUYyQjE3OUJCQzk5OQpSV1NaeWJ0NXNmSkJYS3NWUWV5"
    "d2JLVXhVWk9JQ1NRV0xmZkNYUE9aOVd6WmtyK0ZidDBISTloZwo=";
constexpr std::string_view signed_data = "fotoloom\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            (void)parse_public_key(input);
            break;
        case 1:
            if (auto signature = parse_signature(input)) {
                auto key = parse_public_key(*decode_base64(key_base64));
                if (key) (void)verify_signature(signed_data, *key, *signature);
            }
            break;
        case 2:
            // A manifest's signature against the configured key.
            (void)verify_signature(signed_data, key_base64, input);
            break;
        default:
            // A configured key against an empty signature.
            (void)verify_signature(signed_data, input, "");
            if (auto decoded = decode_base64(input)) (void)parse_public_key(*decoded);
            break;
    }
    return 0;
}
