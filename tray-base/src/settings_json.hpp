#pragma once
// Reading the settings file's text by the rules for a valid file.

#include <optional>
#include <string_view>

#include "tray_base/settings.hpp"

namespace tray_base {

// The settings the text holds, or nullopt when the text is not a valid
// settings file: not one JSON object, trailing text, a known key twice or
// with the wrong type. The opacity is returned as read, not normalised.
std::optional<PersistedSettings> parse_settings(std::string_view text);

}  // namespace tray_base
