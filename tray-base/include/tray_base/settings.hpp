#pragma once
// The persisted window and tray settings and their file.

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/result.hpp"

namespace tray_base {

struct PersistedSettings {
    double opacity = 1.0;          // "opacity", always normalised
    bool always_on_top = false;    // "alwaysOnTop"
    bool start_minimised = false;  // "startMinimised"
    // "windowBounds": carried through unchanged; absent when missing or null.
    std::optional<nlohmann::json> window_bounds;
    // Every other key of the file, kept so that a rewrite loses nothing.
    std::map<std::string, nlohmann::json> extra_settings;

    bool operator==(const PersistedSettings&) const = default;
};

// Non-finite: 1.0; else clamped to 0.35..1.0; a value within 0.0001 of 0.94
// reads as fully opaque.
double normalise_opacity(double value);

// What a settings file that could not be used is renamed to, beside it:
// "settings.json.bad".
inline constexpr const char* kept_aside_suffix = ".bad";

// Reads the settings file. A missing file, or one that cannot be used (not
// UTF-8 text, or not valid), is replaced by the defaults (with
// `default_settings` applied); one that cannot be used is kept aside first,
// under its name followed by `kept_aside_suffix`. An error only when the
// file exists but cannot be read, or the defaults cannot be written.
shell::Result<PersistedSettings> load_settings(const std::filesystem::path& path,
                                               const std::map<std::string, nlohmann::json>& default_settings);

// The settings a start runs with. `unread` says why, when the file was there
// but could not be read for the whole wait (a backup or sync tool holding
// it at login): the settings are then the defaults, in memory only, and the
// file is left as it is for a later read.
struct StartSettings {
    PersistedSettings settings;
    std::optional<std::string> unread;
};

// load_settings for the start: a file that exists but cannot be read is
// tried again until `wait` has passed, then left alone. A folder in its
// place is an error at once, as are the errors of load_settings.
shell::Result<StartSettings> load_start_settings(
    const std::filesystem::path& path, const std::map<std::string, nlohmann::json>& default_settings,
    std::chrono::milliseconds wait);

// Writes the whole file through a temporary sibling that is flushed and then
// renamed over it, so that the file is never left half-written.
shell::Result<void> save_settings(const std::filesystem::path& path, const PersistedSettings& settings);

// The file's text: two-space indent, the four known keys first, the extra
// keys in byte order, nested keys sorted, UTF-8 unescaped, no final newline.
shell::Result<std::string> settings_text(const PersistedSettings& settings);

// The payload of "settings:changed": the keys the file would hold; null when
// the record cannot be turned into JSON.
nlohmann::json settings_payload(const PersistedSettings& settings);

}  // namespace tray_base
