#pragma once
// Whether this installation may replace itself with a newer release and,
// where it may not, who updates it. A client that overwrote what a package
// manager installed would leave the package database describing files that
// are no longer there; one that cannot write beside itself would fail every
// day without the user ever hearing of the new version. The platform
// gathers the facts (installation_facts.hpp); the rule decides from them
// alone, so every platform answers the same way.

#include <filesystem>
#include <string>
#include <vector>

namespace tray_base::updater {

// What the platform found out about the running program's installation.
struct InstallationFacts {
    std::filesystem::path executable;  // the running program, links resolved
    bool folder_writable = false;      // the user may create and rename files beside it
    bool executable_writable = false;  // the user may write the program itself
    bool package_marker = false;       // a package installed the marker that says it owns the program
    bool per_machine = false;          // installed for every user of the computer (Windows)
};

enum class UpdateRoute {
    in_place,         // the client downloads and installs its updates itself
    package_manager,  // the system's package manager updates it
    download_page,    // the user installs the new version from the download page
    administrator,    // whoever installed it for every user deploys the new version
};

UpdateRoute update_route(const InstallationFacts& facts);

// Whether `executable` lies where the system's packages put programs: under
// /usr, except /usr/local, which is the administrator's own (`make install`).
bool in_system_packages(const std::filesystem::path& executable);

// The page where a new version is published, read from the manifest
// addresses: a release host serves the newest manifest at
// <releases>/latest/download/latest.json, and its page at <releases>/latest.
// Empty when no address has that form.
std::string download_page(const std::vector<std::string>& endpoints);

// One sentence for the user on how an installation that cannot replace
// itself gets the new version; `page` is `download_page`'s answer. Empty for
// `in_place`.
std::string how_it_is_updated(UpdateRoute route, const std::string& page);

}  // namespace tray_base::updater
