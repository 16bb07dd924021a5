#include "tray_base/settings.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "settings_json.hpp"
#include "shell/os.hpp"
#include "shell/utf8.hpp"

namespace tray_base {

namespace fs = std::filesystem;

namespace {

constexpr double lowest_opacity = 0.35;
constexpr double double_spacing_at_one = 2.220446049250313e-16;

// The file's bytes, or nullopt when there is no file to read (missing, or
// it cannot be examined). An error when it exists but cannot be read.
shell::Result<std::optional<std::string>> read_settings_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return std::optional<std::string>();
    auto bytes = shell::os::read_file(path);
    if (!bytes) return shell::error("read settings: " + bytes.error());
    return std::optional<std::string>(std::move(*bytes));
}

// The settings in `bytes`, or nullopt when they cannot be used: text that
// is not UTF-8 (an older editor saves ANSI or UTF-16) or not a valid file.
std::optional<PersistedSettings> decode_settings(const std::string& bytes) {
    if (!shell::valid_utf8(bytes)) return std::nullopt;
    return parse_settings(bytes);
}

// A file that the defaults are about to replace is kept beside them, the
// last one only, so that what the user wrote can still be had. When it
// cannot be moved it is replaced all the same: the start goes on.
void keep_aside(const fs::path& path) {
    fs::path kept = path;
    kept += kept_aside_suffix;
    (void)shell::os::replace_file(path, kept);
}

// A flag default that is not a boolean becomes false, while an opacity that is not a number leaves
// the built-in value. Other keys go to extra_settings and so reach the file too.
PersistedSettings defaults_with(const std::map<std::string, nlohmann::json>& default_settings) {
    PersistedSettings settings;
    for (const auto& [key, value] : default_settings) {
        if (key == "opacity") {
            if (value.is_number()) settings.opacity = normalise_opacity(value.get<double>());
        } else if (key == "alwaysOnTop") {
            settings.always_on_top = value.is_boolean() && value.get<bool>();
        } else if (key == "startMinimised") {
            settings.start_minimised = value.is_boolean() && value.get<bool>();
        } else if (key == "windowBounds") {
            settings.window_bounds = value;
        } else {
            settings.extra_settings[key] = value;
        }
    }
    return settings;
}

}  // namespace

// Gives a finite value from 0.35 to 1.0: 0.2 becomes 0.35, 1.7 becomes 1.0, and NaN or infinity
// becomes 1.0. Values within 0.0001 of 0.94 also become 1.0, while 0.93 is kept.
double normalise_opacity(double value) {
    if (!std::isfinite(value)) return 1.0;
    const double clamped = std::clamp(value, lowest_opacity, 1.0);
    // A migration of files that earlier versions wrote with 0.94: the value
    // is taken as fully opaque, and the load writes 1.0 back. Compared within
    // 0.0001, since a value that went through a file as text may come back
    // a little off.
    if (std::abs(clamped - 0.94) < 0.0001) return 1.0;
    return clamped;
}

shell::Result<PersistedSettings> load_settings(
    const fs::path& path, const std::map<std::string, nlohmann::json>& default_settings) {
    // What a crash during an earlier save left behind.
    shell::os::remove_stale_temporaries(path);
    auto text = read_settings_file(path);
    if (!text) return text.err();
    if (*text) {
        if (auto settings = decode_settings(**text)) {
            const double read = settings->opacity;
            settings->opacity = normalise_opacity(read);
            if (std::abs(settings->opacity - read) > double_spacing_at_one) {
                (void)save_settings(path, *settings);  // a failed migration write is harmless
            }
            return std::move(*settings);
        }
        keep_aside(path);
    }
    PersistedSettings settings = defaults_with(default_settings);
    if (auto saved = save_settings(path, settings); !saved) return saved.err();
    return settings;
}

shell::Result<StartSettings> load_start_settings(
    const fs::path& path, const std::map<std::string, nlohmann::json>& default_settings,
    std::chrono::milliseconds wait) {
    constexpr std::chrono::milliseconds pause{100};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        std::error_code ec;
        if (fs::is_directory(path, ec))
            return shell::error("read settings: " + path.filename().string() + " is a folder");
        auto text = read_settings_file(path);
        if (text) {
            auto settings = load_settings(path, default_settings);
            if (!settings) return settings.err();
            return StartSettings{std::move(*settings), std::nullopt};
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return StartSettings{defaults_with(default_settings), text.error()};
        std::this_thread::sleep_for(pause);
    }
}

shell::Result<void> save_settings(const fs::path& path, const PersistedSettings& settings) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return shell::error("create folder: " + ec.message());
    }
    auto text = settings_text(settings);
    if (!text) return text.err();
    // Settings are not private: the folder's own permissions apply.
    return shell::os::replace_whole(path, *text);
}

}  // namespace tray_base
