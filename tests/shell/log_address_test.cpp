// What a diagnostic line keeps of an address.
#include "shell/log_address.hpp"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(LogAddress, KeepsSchemeHostAndPathOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://photos.example/albums/2024", "https://photos.example/albums/2024"},
        {"https://photos.example/login?next=/a&code=abc", "https://photos.example/login"},
        {"https://photos.example/reset#token=abc", "https://photos.example/reset"},
        {"https://photos.example?q=1", "https://photos.example"},
        {"https://photos.example#f", "https://photos.example"},
        {"https://user:secret@photos.example:8443/x?y", "https://photos.example:8443/x"},
        {"https://a@b@photos.example/", "https://photos.example/"},
        {"http://proxy.example:3128", "http://proxy.example:3128"},
        {"HTTPS://Photos.Example/A", "HTTPS://Photos.Example/A"},
        {"mailto:someone@example.org?subject=hi", "mailto:"},
        {"data:text/html,<p>secret</p>", "data:"},
        {"blob:https://photos.example/2f1c", "blob:"},
        {"about:blank", "about:"},
        {"/relative/path?token=1", "/relative/path"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& [address, logged] : cases) EXPECT_EQ(log_address(address), logged) << address;
}

}  // namespace
}  // namespace shell
