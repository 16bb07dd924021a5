// The release manifest as the update check reads it: the body decoded as
// JSON, converted to a manifest, the release file chosen for the platform
// keys, and the version compared with the running one.

#include "tray_base/updater/manifest.hpp"

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tray_base/updater/version.hpp"

using namespace tray_base::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json body;
    try {
        body = nlohmann::json::parse(data, data + size);
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    auto manifest = parse_manifest(body);
    if (!manifest) return 0;

    // The normalised version reads back as the same version.
    auto again = parse_version(manifest->version.to_string());
    if (!again || compare_versions(*again, manifest->version) != 0) std::abort();

    // Precedence is antisymmetric.
    static const Version running = *parse_version("1.0.2");
    const int forward = compare_versions(manifest->version, running);
    const int backward = compare_versions(running, manifest->version);
    if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) std::abort();
    for (const auto& keys :
         {platform_keys("windows", "x86_64", "nsis"), platform_keys("linux", "x86_64", "unknown")}) {
        (void)choose_release_file(*manifest, keys);
    }
    return 0;
}
