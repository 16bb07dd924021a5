#pragma once
// The release manifest the update endpoint serves, and the choice of the
// release file for this platform.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.hpp"
#include "tray_base/updater/rfc3339.hpp"
#include "tray_base/updater/version.hpp"

namespace tray_base::updater {

struct ReleaseFile {
    std::string url;        // a well-formed https address
    std::string signature;  // base64 of the minisign signature file
};

struct Manifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<Timestamp> pub_date;
    // The "platforms" form; when present the top-level file is ignored.
    std::optional<std::map<std::string, ReleaseFile>> platforms;
    // The form without "platforms": one file for every platform.
    std::optional<ReleaseFile> file;
};

// Reads a manifest from JSON: "version" (or "name", any leading "v"s
// dropped), "notes", "pub_date", and either "platforms" or "url" and
// "signature". Unknown keys are ignored.
shell::Result<Manifest> parse_manifest(const nlohmann::json& json);

// The platform keys looked up, in order: "{os}-{arch}-{bundle}" (left out
// when the bundle type is "unknown" or empty), then "{os}-{arch}". An MSI
// installation looks up its own key alone: the plain Windows key names the
// NSIS installer, which would install a second copy beside the MSI's.
std::vector<std::string> platform_keys(const std::string& os, const std::string& arch,
                                       const std::string& bundle_type);

// The release file for the first key present, or the single file of a
// manifest without "platforms".
shell::Result<ReleaseFile> choose_release_file(const Manifest& manifest,
                                               const std::vector<std::string>& keys);

}  // namespace tray_base::updater
