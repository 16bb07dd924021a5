#pragma once
// The updater: asks the release manifest whether a newer version exists,
// downloads the release file and verifies its signature (the hand-over:
// hand_over.hpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/result.hpp"
#include "tray_base/updater/http.hpp"
#include "tray_base/updater/manifest.hpp"
#include "tray_base/updater/version.hpp"

namespace tray_base::updater {

// The system and processor names as the manifest's platform keys write them.
struct Platform {
    std::string os;    // "windows", "linux" or "darwin"
    std::string arch;  // "x86", "x86_64", "arm" or "aarch64"
};

// The platform this build runs on, or the error naming what is unsupported.
shell::Result<Platform> current_platform();

// A newer release than the running one.
struct Update {
    std::string version;          // normalised, e.g. "1.5.0"
    std::string current_version;  // normalised, e.g. "1.4.0"
    ReleaseFile file;
    std::optional<std::string> notes;
    std::optional<Timestamp> pub_date;
};

// What the updater reads at most: a manifest is a few kilobytes, a release
// some megabytes; more is refused, so that whoever serves them cannot fill
// the memory or the disk.
inline constexpr std::uint64_t kMaxManifestBytes = 1ull << 20;
inline constexpr std::uint64_t kMaxReleaseBytes = 512ull << 20;

struct Updater {
    std::vector<std::string> endpoints;  // template variables replaced
    Version current;
    std::string pubkey;
    std::string install_mode;
    std::vector<std::string> installer_args;
    std::vector<std::string> platform_keys;
    Platform platform;
    HttpOptions http;
    std::uint64_t max_release_bytes = kMaxReleaseBytes;
    // The program that runs the update worker; empty: this executable.
    std::filesystem::path worker_program;
};

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}},
// also in their percent-encoded form (%7B%7B...%7D%7D).
std::string fill_endpoint(std::string endpoint, const std::string& version, const Platform& platform,
                          const std::string& bundle_type);

shell::Result<Updater> create_updater(const shell::Config& config);
shell::Result<Updater> create_updater(const shell::Config& config, const Platform& platform);

// Asks the endpoints in order; nullopt when there is no newer version.
shell::Result<std::optional<Update>> check(const Updater& updater);

// Downloads the release file with its announced length reported to
// `on_chunk`, then calls `on_done`.
shell::Result<std::string> download(const Updater& updater, const Update& update,
                                    const ChunkCallback& on_chunk = {},
                                    const std::function<void()>& on_done = {});

// Streams the release file into `path`, a new file, hashing it as it
// arrives, then verifies its signature and what it says of the release
// (signed_release.hpp); calls `on_done` once the last byte has arrived. A
// body shorter or longer than its announced length, or longer than
// `max_release_bytes`, is refused. On any failure the file is removed.
shell::Result<void> download_release(const Updater& updater, const Update& update,
                                     const std::filesystem::path& path,
                                     const std::function<void()>& on_done = {});

}  // namespace tray_base::updater
