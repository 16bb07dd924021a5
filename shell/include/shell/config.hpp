#pragma once
// The application's build-time configuration record, handed to the build.
// Nothing changes it at run time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/own_sites.hpp"

namespace shell {

// A window the configuration declares; the shell opens it only when
// `create_at_start` is set.
struct DeclaredWindow {
    std::string label;
    std::string url;  // a page the shell serves itself, e.g. "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    bool create_at_start = true;
};

enum class ContentKind { local, remote };

// Commands granted to windows whose label matches, for local content only.
struct PermissionSet {
    std::string identifier;
    std::vector<std::string> window_labels;  // exact labels or "*"
    std::vector<std::string> commands;       // "facility:name"
    bool local_only = true;
};

struct Security {
    std::string content_security_policy;  // empty: none is added
    std::vector<PermissionSet> permissions;
};

// Checks one command invoked from a web view: allowed only when a permission
// set names it, matches the calling window's label and admits the content.
bool command_allowed(const Security& security, std::string_view command, std::string_view window_label,
                     ContentKind content);

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;                    // base64 of the minisign public key file
    std::string install_mode = "passive";  // "basicUi", "quiet" or "passive"
    std::vector<std::string> installer_args;
    std::string bundle_type = "unknown";  // "nsis", "msi", "appimage", "deb" or "unknown"
    bool per_machine = false;             // installed for all users: the user cannot replace it
    bool install_allowed = false;         // off in development builds
    std::string extra_ca_file;            // PEM trusted besides the system store; tests only
};

struct Asset {
    std::string path;  // "/index.html"
    std::string mime;
    std::string bytes;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string authors;
    std::string description;
    std::string slug;
    std::vector<DeclaredWindow> windows;
    Security security;
    UpdaterSettings updater;
    std::vector<Asset> assets;
    Icon default_icon;
    // The pages that are the application's own: they alone hear its events.
    OwnSites own_sites;
};

}  // namespace shell
