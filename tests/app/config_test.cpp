// The configuration record: identity, declared window, permissions, updater
// settings, embedded page and default icon.

#include "fotoloom/config.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "base64.hpp"
#include "fotoloom/build_settings.hpp"

namespace fotoloom {
namespace {

using test_support::base64_decode;

TEST(ConfigRecord, IdentityComesFromTheBuildSettings) {
    const auto c = make_config();
    EXPECT_EQ(c.product_name, "Fotoloom");
    EXPECT_EQ(c.version, build::version);
    EXPECT_EQ(c.identifier, build::identifier);
    EXPECT_EQ(c.slug, "fotoloom");
    EXPECT_FALSE(c.authors.empty());
    EXPECT_FALSE(c.description.empty());
}

// The declared window is inert (inert_record.hpp), which holds only while
// the record never asks the shell to open it: a record that did would fail
// the start.
TEST(ConfigRecord, DeclaresOneWindowThatIsNeverOpenedAtStart) {
    const auto c = make_config();
    ASSERT_EQ(c.windows.size(), 1u);
    EXPECT_EQ(c.windows[0].label, "main");
    EXPECT_FALSE(c.windows[0].create_at_start);
}

TEST(ConfigRecord, GrantsTheFixedCommandListToLocalContentOfMainOnly) {
    const auto c = make_config();
    EXPECT_TRUE(c.security.content_security_policy.empty());
    ASSERT_EQ(c.security.permissions.size(), 1u);
    const auto& set = c.security.permissions[0];
    EXPECT_EQ(set.window_labels, std::vector<std::string>{"main"});
    EXPECT_TRUE(set.local_only);
    EXPECT_EQ(std::set<std::string>(set.commands.begin(), set.commands.end()).size(), set.commands.size())
        << "duplicates";
    for (const auto& command : set.commands) {
        EXPECT_FALSE(command.starts_with("updater:")) << command;
        // Windows may only be queried, apart from four actions.
        if (command.starts_with("window:set-") || command.starts_with("window:un") ||
            command == "window:destroy" || command == "window:minimize" || command == "window:maximize") {
            EXPECT_EQ(command, "window:set-focus");
        }
    }
}

TEST(ConfigRecord, CommandCheck) {
    const auto security = make_config().security;
    struct Case {
        std::string command;
        std::string label;
        shell::ContentKind content;
        bool allowed;
    };
    // The same commands recur with one condition changed: "opener:open-url" is allowed for local
    // content of "main", then refused for remote content and for the window "other", so a failure
    // points to that condition.
    const Case cases[] = {
        {"opener:open-url", "main", shell::ContentKind::local, true},
        {"notification:notify", "main", shell::ContentKind::local, true},
        {"window:close", "main", shell::ContentKind::local, true},
        {"window:hide", "main", shell::ContentKind::local, true},
        {"window:show", "main", shell::ContentKind::local, true},
        {"window:set-focus", "main", shell::ContentKind::local, true},
        {"window:is-visible", "main", shell::ContentKind::local, true},
        // The service's pages are remote content: refused whatever the command.
        {"opener:open-url", "main", shell::ContentKind::remote, false},
        {"notification:notify", "main", shell::ContentKind::remote, false},
        {"window:is-visible", "main", shell::ContentKind::remote, false},
        // Another window's local content.
        {"opener:open-url", "other", shell::ContentKind::local, false},
        // Commands not on the list.
        {"updater:check", "main", shell::ContentKind::local, false},
        {"updater:download-and-install", "main", shell::ContentKind::local, false},
        {"window:set-always-on-top", "main", shell::ContentKind::local, false},
        {"window:destroy", "main", shell::ContentKind::local, false},
        {"webview:navigate", "main", shell::ContentKind::local, false},
        {"fotoloom:anything", "main", shell::ContentKind::local, false},
        {"", "main", shell::ContentKind::local, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(shell::command_allowed(security, k.command, k.label, k.content), k.allowed)
            << k.command << " from " << k.label;
    }
}

TEST(ConfigRecord, UpdaterSettings) {
    const auto u = make_config().updater;
    ASSERT_FALSE(u.endpoints.empty());
    for (const auto& e : u.endpoints) {
        EXPECT_TRUE(e.starts_with("https://")) << e;
        EXPECT_TRUE(e.ends_with("latest.json")) << e;
    }
    EXPECT_EQ(u.install_mode, "passive");
    EXPECT_EQ(u.bundle_type, build::bundle_type);
    EXPECT_EQ(u.install_allowed, build::updater_install);
    EXPECT_EQ(u.extra_ca_file, build::updater_extra_ca);

    // The key: base64 of the two-line minisign public key file.
    EXPECT_EQ(u.pubkey.size(), 152u);
    const std::string file = base64_decode(u.pubkey);
    EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
    const auto newline = file.find('\n');
    ASSERT_NE(newline, std::string::npos);
    // Without a closing newline the second find returns npos; the length is then huge and substr
    // stops at the end of the text. The line break must stay out, because base64_decode would
    // return an empty string for it.
    const std::string key_line = file.substr(newline + 1, file.find('\n', newline + 1) - newline - 1);
    EXPECT_EQ(base64_decode(key_line).size(), 42u);  // "Ed", key id, Ed25519 key
}

TEST(ConfigRecord, EmbedsTheIndexPageAndTheDefaultIcon) {
    const auto c = make_config();
    ASSERT_EQ(c.assets.size(), 1u);
    EXPECT_EQ(c.assets[0].path, "/index.html");
    EXPECT_EQ(c.assets[0].mime, "text/html");
    EXPECT_NE(c.assets[0].bytes.find("<html"), std::string::npos);

    const auto& icon = c.default_icon;
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Pixels lie row by row with four bytes each, alpha last: (16, 16) is pixel 528, so its alpha
    // is byte 2115 of the 4096.
    auto alpha = [&](int x, int y) { return icon.rgba[std::size_t(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0) << "rounded corners are transparent";
    EXPECT_EQ(alpha(16, 16), 255) << "the mark is opaque";
}

TEST(ConfigRecord, DesktopIconIsA32PixelPng) {
    std::ifstream in(std::string(FOTOLOOM_SOURCE_DIR) + "/src/assets/fotoloom.png", std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives an empty string, which the size check stops before substr could
    // throw.
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    // The explicit length is needed because the literal starts with a NUL. Width and height are
    // big-endian 32-bit numbers at offsets 16 and 20, and 0x20 is 32.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x20\0\0\0\x20", 8));
}

TEST(ConfigRecord, IsBuiltOnItsOwnThread) {
    auto config = build_config_on_thread();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(config->product_name, "Fotoloom");
    EXPECT_EQ(config->security.permissions.size(), 1u);
    EXPECT_EQ(config->default_icon.rgba.size(), 4096u);
}

}  // namespace
}  // namespace fotoloom
