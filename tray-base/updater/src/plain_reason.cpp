/*
 * Rewrites the updater's technical errors as sentences for the user. plain_reason() looks for a
 * known step prefix, swaps it for plain words and cuts the file path that follows, so that the
 * system's own reason remains. An error with no known prefix is returned unchanged.
 */
#include "tray_base/updater/plain_reason.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tray_base::updater {

namespace {

// The steps of the hand-over that name a file of the temporary folder.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kSteps = {{
    {"start installer: ", "Windows did not start the installer: "},
    {"write installer: ", "The update could not be saved on this computer: "},
    {"write update: ", "The update could not be saved on this computer: "},
    {"read update: ", "The update could not be read back: "},
    {"create folder: ", "The update could not be saved on this computer: "},
    {"temporary folder: ", "The update could not be saved on this computer: "},
}};

bool starts_with_path(std::string_view text) {
    // The size is tested first because text[2] is read.
    const bool drive = text.size() > 2 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    return drive || text.starts_with("\\\\") || text.starts_with("/");
}

// "C:\...\installer.exe: Access is denied." -> "Access is denied."
std::string_view without_leading_path(std::string_view text) {
    if (!starts_with_path(text)) return text;
    // A drive's colon is followed by a slash, so the search for ": " passes over it and stops
    // after the path. Without a match there is no reason to show, and a fixed text stands in.
    const auto end = text.find(": ");
    return end == std::string_view::npos ? std::string_view("the file could not be used")
                                         : text.substr(end + 2);
}

}  // namespace

std::string plain_reason(const std::string& error) {
    for (const auto& [step, words] : kSteps) {
        if (error.starts_with(step))
            return std::string(words) +
                   std::string(without_leading_path(std::string_view(error).substr(step.size())));
    }
    return error;
}

}  // namespace tray_base::updater
