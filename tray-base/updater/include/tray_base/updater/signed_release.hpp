#pragma once
// What a release's signature says about it. The manifest is not signed:
// whoever serves it could offer an older, correctly signed release under a
// newer version. The release pipeline therefore signs the version and the
// platform with each file, in the signature's trusted comment:
//   "<product> <version> <os>-<arch> <file name>"
// and a release is taken only for what that comment says.

#include <string>
#include <string_view>

#include "shell/result.hpp"

namespace tray_base::updater {

struct Updater;
struct Update;

// The version and platform a trusted comment names, as written.
struct SignedRelease {
    std::string version;
    std::string platform;  // "<os>-<arch>", e.g. "linux-x86_64"
};

// Reads a trusted comment; an error when it is not in the form above.
shell::Result<SignedRelease> parse_signed_release(std::string_view trusted_comment);

// Succeeds only when the comment names the manifest's version, that version
// is newer than the running one, and the platform is this one.
shell::Result<void> check_signed_release(std::string_view trusted_comment, const Updater& updater,
                                         const Update& update);

}  // namespace tray_base::updater
