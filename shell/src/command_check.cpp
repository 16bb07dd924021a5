/*
 * Decides whether a window may call a command by looking for a single permission set that meets
 * every condition; with no such set the answer is no.
 */
#include <algorithm>

#include "shell/config.hpp"

namespace shell {

namespace {
bool label_matches(const PermissionSet& set, std::string_view label) {
    return std::any_of(set.window_labels.begin(), set.window_labels.end(),
                       [&](const std::string& l) { return l == "*" || l == label; });
}

bool grants(const PermissionSet& set, std::string_view command) {
    return std::find(set.commands.begin(), set.commands.end(), command) != set.commands.end();
}
}  // namespace

bool command_allowed(const Security& security, std::string_view command, std::string_view window_label,
                     ContentKind content) {
    // Conditions are not combined across sets: if one set grants open to main and another grants
    // save to every window, open from side is refused.
    return std::any_of(security.permissions.begin(), security.permissions.end(), [&](const PermissionSet& set) {
        return grants(set, command) && label_matches(set, window_label) &&
               (content == ContentKind::local || !set.local_only);
    });
}

}  // namespace shell
