// Whether an installation replaces itself, and who updates it where it may not.
#include "tray_base/updater/installation.hpp"

#include <gtest/gtest.h>

#include "support/updater_fixtures.hpp"
#include "tray_base/updater/installation_facts.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;

// One row of the decision table. The facts are written by hand, so a route is tested without any
// such path on the disk; `what` is printed when a row fails.
struct RouteCase {
    const char* what;
    InstallationFacts facts;
    UpdateRoute route;
};

// The return fills InstallationFacts by position: executable, folder writable, executable
// writable, package marker, machine-wide. Four of the five are bools, so swapping two of them
// still compiles and silently changes what a row means. The defaults describe the plain case: no
// marker, and not installed for every user.
InstallationFacts facts(const char* exe, bool folder, bool file, bool marker = false, bool machine = false) {
    return {exe, folder, file, marker, machine};
}

// The rows fix which fact wins. An installation for every user goes to the administrator and a
// marked one to the package manager, even when both the folder and the program can be written. So
// does a program under /usr, except under /usr/local. What remains replaces itself only if the
// folder and the program are both writable, otherwise the user is sent to the download page. No
// row sets the marker and the machine flag together, so their order is left open here.
TEST(UpdateRoute, FollowsWhoInstalledItAndWhetherItIsTheUsers) {
    // Paths have to be compared by whole components after `..` is resolved: /usr/../home/ann is
    // /home/ann, /usrdata merely shares its first letters with /usr, and usr/bin without a leading
    // slash is not below /usr at all.
    const RouteCase cases[] = {
        {"the user's own folder", facts("/home/ann/bin/fotoloom", true, true), UpdateRoute::in_place},
        {"a copy the user unpacked anywhere", facts("/tmp/x/fotoloom", true, true), UpdateRoute::in_place},
        {"a folder the user cannot write", facts("/home/ann/bin/fotoloom", false, true),
         UpdateRoute::download_page},
        {"a program the user cannot write", facts("/home/ann/bin/fotoloom", true, false),
         UpdateRoute::download_page},
        {"make install into /usr/local", facts("/usr/local/bin/fotoloom", false, false),
         UpdateRoute::download_page},
        {"make install into a /usr/local the user owns", facts("/usr/local/bin/fotoloom", true, true),
         UpdateRoute::in_place},
        {"a package's /usr/bin", facts("/usr/bin/fotoloom", false, false), UpdateRoute::package_manager},
        {"a package's /usr/bin, run as root", facts("/usr/bin/fotoloom", true, true),
         UpdateRoute::package_manager},
        {"a package's private folder", facts("/usr/lib/fotoloom/fotoloom", false, false),
         UpdateRoute::package_manager},
        {"a package under /opt with its marker", facts("/opt/fotoloom/bin/fotoloom", true, true, true),
         UpdateRoute::package_manager},
        {"a path that only climbs out of /usr", facts("/usr/../home/ann/fotoloom", true, true),
         UpdateRoute::in_place},
        {"a folder named like /usr", facts("/usrdata/fotoloom", true, true), UpdateRoute::in_place},
        {"a relative path", facts("usr/bin/fotoloom", true, true), UpdateRoute::in_place},
        {"installed for every user",
         facts("C:/Program Files/Fotoloom/fotoloom.exe", false, false, false, true),
         UpdateRoute::administrator},
        {"installed for every user, written by an administrator",
         facts("C:/Program Files/Fotoloom/fotoloom.exe", true, true, false, true),
         UpdateRoute::administrator},
        {"the per-user installation", facts("C:/Users/ann/AppData/Local/Fotoloom/fotoloom.exe", true, true),
         UpdateRoute::in_place},
    };
    for (const auto& c : cases) EXPECT_EQ(update_route(c.facts), c.route) << c.what;
}

// An empty page means that no address is known: the sentence then ends without one instead of
// showing a dangling colon. In place there is nothing to tell the user, so the text is empty, and
// the administrator's text leaves the page out even when it is known.
TEST(UpdateRoute, SaysHowEachInstallationGetsTheNewVersion) {
    const std::string page = "https://releases.example/fotoloom/releases/latest";
    const std::tuple<UpdateRoute, std::string, std::string> cases[] = {
        {UpdateRoute::in_place, page, ""},
        {UpdateRoute::package_manager, page,
         "This installation is updated by the system's package manager. The new version's package is on the "
         "download page: " +
             page},
        {UpdateRoute::package_manager, "", "This installation is updated by the system's package manager."},
        {UpdateRoute::download_page, page,
         "This installation cannot update itself: install the new version from the download page: " + page},
        {UpdateRoute::download_page, "",
         "This installation cannot update itself: install the new version from the download page."},
        {UpdateRoute::administrator, page,
         "This installation is for every user of this computer: your administrator deploys it."},
    };
    for (const auto& [route, shown_page, text] : cases) EXPECT_EQ(how_it_is_updated(route, shown_page), text);
}

// The page is an endpoint with its trailing /download/latest.json cut off, which works only for an
// https address of the latest release. The mirror in the second row is passed over for the
// endpoint after it. An address pinned to v1.0.0, plain http and an empty list all give "", the
// value how_it_is_updated takes for no page.
TEST(UpdateRoute, FindsTheDownloadPageOfTheNewestRelease) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"https://host.example/o/r/releases/latest/download/latest.json"},
         "https://host.example/o/r/releases/latest"},
        {{"https://mirror.example/latest.json",
          "https://host.example/o/r/releases/latest/download/latest.json"},
         "https://host.example/o/r/releases/latest"},
        {{"https://host.example/o/r/releases/download/v1.0.0/latest.json"}, ""},
        {{"http://host.example/o/r/releases/latest/download/latest.json"}, ""},
        {{}, ""},
    };
    for (const auto& [endpoints, page] : cases) EXPECT_EQ(download_page(endpoints), page) << page;
}

#if !defined(_WIN32)  // a per-user Windows installation is always the user's: no marker there
// Unlike the table above, this reads the facts from real files, first without the marker and then
// with it, and follows them through to the route.
TEST(InstallationFacts, FindTheMarkerAPackageInstalls) {
    updater_test::TempDir dir;
    const fs::path exe = dir.path() / "opt" / "bin" / "fotoloom";
    fs::create_directories(exe.parent_path());
    updater_test::write_file(exe, "program");
    // The marker is looked for beside the program's folder, not in it: opt/bin/fotoloom leads to
    // opt/share/fotoloom. The path is worked out before any marker exists.
    EXPECT_EQ(package_marker_path(exe), dir.path() / "opt" / "share" / "fotoloom" / "installed-by-package");

    auto found = installation_facts(exe);
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(found.executable, fs::canonical(exe));
    EXPECT_TRUE(found.folder_writable);
    EXPECT_TRUE(found.executable_writable);
    EXPECT_FALSE(found.package_marker);
    EXPECT_EQ(update_route(found), UpdateRoute::in_place);

    fs::create_directories(package_marker_path(exe).parent_path());
    updater_test::write_file(package_marker_path(exe), "dpkg\n");
    // The link lies outside opt/bin, so a search starting from the link's own folder would miss
    // the marker. Folder and program are still writable, which leaves the marker as the one reason
    // the route changes.
    const fs::path link = dir.path() / "fotoloom-link";
    fs::create_symlink(exe, link);
    found = installation_facts(link);  // the marker of the program the link leads to
    EXPECT_TRUE(found.package_marker);
    EXPECT_EQ(update_route(found), UpdateRoute::package_manager);
}
#endif

}  // namespace
}  // namespace tray_base::updater
