/*
 * Ties a release to the version and platform named in its signed comment, so that a validly signed
 * file cannot be offered as something else. parse_signed_release() picks the two words out, and
 * check_signed_release() compares them with the manifest's offer and the running application. The
 * comment must come from a signature that has already been verified.
 */
#include "tray_base/updater/signed_release.hpp"

#include <vector>

#include "tray_base/updater/updater.hpp"

namespace tray_base::updater {

namespace {

// Splits at runs of spaces, so empty words do not occur; the views point into `text`.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto start = text.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        text.remove_prefix(start);
        const auto end = text.find(' ');
        out.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
    }
    return out;
}

}  // namespace

// "app 1.2.0 linux-x86_64 My App" gives version "1.2.0" and platform "linux-x86_64".
shell::Result<SignedRelease> parse_signed_release(std::string_view trusted_comment) {
    const auto w = words(trusted_comment);
    // The file name may hold spaces: everything after the platform.
    if (w.size() < 4 || !parse_version(w[1]) || w[2].find('-') == std::string_view::npos)
        return shell::error("the release's signature names no version and platform");
    return SignedRelease{std::string(w[1]), std::string(w[2])};
}

shell::Result<void> check_signed_release(std::string_view trusted_comment, const Updater& updater,
                                         const Update& update) {
    auto signed_as = parse_signed_release(trusted_comment);
    if (!signed_as) return signed_as.err();
    // Dereferenced without a test because parse_signed_release() has already parsed this same
    // word.
    const Version version = *parse_version(signed_as->version);
    auto offered = parse_version(update.version);
    // The printed forms are compared too, so versions that count as equal but are written
    // differently are refused.
    if (!offered || !(version == *offered) || version.to_string() != offered->to_string())
        return shell::error("the release is signed as version " + signed_as->version +
                            ", but the manifest offers it as " + update.version);
    // Repeats the test of check() on the signed version, which stops an old release from being
    // installed again.
    if (!(updater.current < version))
        return shell::error("the release is signed as version " + signed_as->version +
                            ", which is not newer than the running " + updater.current.to_string());
    const std::string platform = updater.platform.os + "-" + updater.platform.arch;
    if (signed_as->platform != platform)
        return shell::error("the release is signed for " + signed_as->platform + ", not for " + platform);
    return shell::success();
}

}  // namespace tray_base::updater
