#include "settings_json.hpp"

#include <set>

namespace tray_base {

namespace {

using nlohmann::json;

constexpr const char* key_opacity = "opacity";
constexpr const char* key_always_on_top = "alwaysOnTop";
constexpr const char* key_start_minimised = "startMinimised";
constexpr const char* key_window_bounds = "windowBounds";

bool is_known_key(const std::string& key) {
    return key == key_opacity || key == key_always_on_top || key == key_start_minimised ||
           key == key_window_bounds;
}

// Deeper values are refused: copying and writing JSON values recurse, and a
// hostile file nested many thousand levels deep would overflow the stack at
// every start.
constexpr int max_depth = 256;

// Parses one JSON object; `refused` is set when a known key occurs twice at
// the top level (the parser itself keeps only the last one) or when the
// nesting is deeper than the limit.
json parse_checking_duplicates(std::string_view text, bool& refused) {
    std::set<std::string> seen;
    auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth > max_depth) {
            refused = true;
            return false;
        }
        if (event == json::parse_event_t::key && depth == 1) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (is_known_key(key) && !seen.insert(key).second) refused = true;
        }
        return true;
    };
    return json::parse(text, callback, /*allow_exceptions=*/false);
}

bool read_flag(const json& object, const char* key, bool& out) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// A JSON value for writing: objects keep the key order of `json` (sorted).
nlohmann::ordered_json ordered(const json& value) { return nlohmann::ordered_json(value); }

nlohmann::ordered_json file_object(const PersistedSettings& settings) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out[key_opacity] = settings.opacity;
    out[key_always_on_top] = settings.always_on_top;
    out[key_start_minimised] = settings.start_minimised;
    if (settings.window_bounds) out[key_window_bounds] = ordered(*settings.window_bounds);
    for (const auto& [key, value] : settings.extra_settings) out[key] = ordered(value);
    return out;
}

}  // namespace

std::optional<PersistedSettings> parse_settings(std::string_view text) {
    bool refused = false;
    json object = parse_checking_duplicates(text, refused);
    if (object.is_discarded() || !object.is_object() || refused) return std::nullopt;

    PersistedSettings settings;
    if (auto it = object.find(key_opacity); it != object.end()) {
        if (!it->is_number()) return std::nullopt;
        settings.opacity = it->get<double>();
    }
    if (!read_flag(object, key_always_on_top, settings.always_on_top)) return std::nullopt;
    if (!read_flag(object, key_start_minimised, settings.start_minimised)) return std::nullopt;
    if (auto it = object.find(key_window_bounds); it != object.end() && !it->is_null()) {
        settings.window_bounds = *it;
    }
    for (auto& [key, value] : object.items()) {
        if (!is_known_key(key)) settings.extra_settings[key] = value;
    }
    return settings;
}

shell::Result<std::string> settings_text(const PersistedSettings& settings) {
    try {
        return file_object(settings).dump(2, ' ', /*ensure_ascii=*/false);
    } catch (const json::exception& e) {
        return shell::error(std::string("serialize settings: ") + e.what());
    }
}

json settings_payload(const PersistedSettings& settings) {
    json payload = json(file_object(settings));
    try {
        // A value that cannot be written (text that is not UTF-8) fails here
        // rather than in every receiver.
        (void)payload.dump();
    } catch (const json::exception&) {
        return nullptr;
    }
    return payload;
}

}  // namespace tray_base
