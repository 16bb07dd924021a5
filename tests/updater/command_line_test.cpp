/*
 * Pins the exact text of the Windows command lines that start an update's installer. Single
 * arguments are quoted first. The NSIS and MSI argument lists are then checked as vectors whose
 * elements are already quoted, so both order and escaping count.
 */
#include "tray_base/updater/command_line.hpp"

#include <gtest/gtest.h>

namespace tray_base::updater {
namespace {

using Args = std::vector<std::string>;

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    // Backslashes double only where a quote follows, including the closing one: two before a quote
    // become four, plus one that escapes the quote, making five.
    const std::pair<const char*, const char*> cases[] = {
        {"--start-minimised", "--start-minimised"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\Program Files\\Fotoloom\\", "\"C:\\Program Files\\Fotoloom\\\\\""},
        {"C:\\plain\\path", "C:\\plain\\path"},  // backslashes alone stay as they are
        {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},      // two backslashes then a quote
    };
    for (auto [arg, quoted] : cases) EXPECT_EQ(quote_windows_arg(arg), quoted) << arg;
    // The empty argument has to appear as a pair of quotes, or it would vanish from the joined
    // line.
    EXPECT_EQ(join_windows_args({"/S", "two words", ""}), "/S \"two words\" \"\"");
}

TEST(WindowsCommandLine, NsisArgumentsPerInstallMode) {
    const Args app_args = {"--start-minimised", "a b"};
    const Args installer_args = {"/D=C:\\Apps", "x\"y"};
    // The application's arguments come straight after /ARGS, with the installer's own after them.
    const Args tail = {"/UPDATE", "/ARGS", "--start-minimised", "\"a b\"", "/D=C:\\Apps", "\"x\\\"y\""};
    const std::pair<const char*, Args> modes[] = {
        {"passive", {"/P", "/R"}},
        {"quiet", {"/S", "/R"}},
        {"basicUi", {}},
    };
    for (auto [mode, switches] : modes) {
        Args expected = switches;
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(nsis_arguments(mode, app_args, installer_args), expected) << mode;
    }
    EXPECT_EQ(nsis_arguments("passive", {}, {}), (Args{"/P", "/R", "/UPDATE", "/ARGS"}));
}

TEST(WindowsCommandLine, MsiArgumentsPerInstallMode) {
    const std::filesystem::path package = "C:\\Users\\Ann Lee\\Temp\\update-1\\installer.msi";
    const Args app_args = {"--start-minimised", "say \"hi\""};
    const std::pair<const char*, const char*> modes[] = {
        {"passive", "/passive"}, {"quiet", "/quiet"}, {"basicUi", "/qb+"}};
    for (auto [mode, flag] : modes) {
        // Quoting happens twice here: say "hi" first becomes "say \"hi\"", then each of its quotes
        // is doubled inside the property's own pair.
        const Args expected = {"/i", "\"C:\\Users\\Ann Lee\\Temp\\update-1\\installer.msi\"", flag,
                               "/promptrestart", "/norestart", "\"PROP=a b\"", "AUTOLAUNCHAPP=True",
                               // the application's command line, its quotes doubled for msiexec
                               "LAUNCHAPPARGS=\"--start-minimised \"\"say \\\"\"hi\\\"\"\"\"\""};
        EXPECT_EQ(msi_arguments(package, mode, {"/norestart", "PROP=a b"}, app_args), expected) << mode;
    }
    // With no application arguments the property is still passed, last and with an empty quoted
    // value.
    EXPECT_EQ(msi_arguments("p.msi", "passive", {}, {}).back(), "LAUNCHAPPARGS=\"\"");
}

TEST(WindowsCommandLine, MsiexecFromSystemRoot) {
    EXPECT_EQ(msiexec_path(std::nullopt), std::filesystem::path("msiexec.exe"));
    // Joined with the path operator so that the expected separator matches the platform running
    // the test.
    EXPECT_EQ(msiexec_path("C:\\Windows"), std::filesystem::path("C:\\Windows") / "System32" / "msiexec.exe");
}

}  // namespace
}  // namespace tray_base::updater
