// What the user reads when an update could not be installed.
#include "tray_base/updater/plain_reason.hpp"

#include <gtest/gtest.h>

namespace tray_base::updater {
namespace {

TEST(PlainReason, SaysWhatFailedWithoutTemporaryPaths) {
    const struct {
        const char* error;
        const char* told;
    } cases[] = {
        {"start installer: C:\\Users\\Ann\\AppData\\Local\\Temp\\fotoloom-update-1f2e\\installer.exe: Access "
         "is "
         "denied.",
         "Windows did not start the installer: Access is denied."},
        {"start installer: this program is blocked by group policy",
         "Windows did not start the installer: this program is blocked by group policy"},
        {"write installer: There is not enough space on the disk.",
         "The update could not be saved on this computer: There is not enough space on the disk."},
        {"write update: /tmp/fotoloom-update-1f2e/fotoloom.new: No space left on device",
         "The update could not be saved on this computer: No space left on device"},
        {"create folder: \\\\server\\temp\\fotoloom-update-1f2e",
         "The update could not be saved on this computer: "
         "the file could not be used"},
        // What the release server or the signature check said stays as it is.
        {"The signature was created with a different key than the one provided",
         "The signature was created with a different key than the one provided"},
        {"`Download request failed with status: 404 Not Found`",
         "`Download request failed with status: 404 Not Found`"},
    };
    // The whole text is compared, so a leftover piece of a path or a doubled colon fails the row.
    for (const auto& c : cases) EXPECT_EQ(plain_reason(c.error), c.told) << c.error;
}

}  // namespace
}  // namespace tray_base::updater
