#include "tray_base/updater/installation.hpp"

#include <string_view>

namespace tray_base::updater {

namespace {

const std::string_view kManifestTail = "/download/latest.json";

bool ends_with_latest_manifest(std::string_view endpoint) {
    return endpoint.starts_with("https://") && endpoint.ends_with(kManifestTail) &&
           endpoint.substr(0, endpoint.size() - kManifestTail.size()).ends_with("/releases/latest");
}

}  // namespace

bool in_system_packages(const std::filesystem::path& executable) {
    const auto path = executable.lexically_normal();
    if (!path.has_root_directory() || path.has_root_name()) return false;
    auto part = path.begin();
    if (++part == path.end() || *part != "usr") return false;
    return ++part != path.end() && *part != "local";
}

UpdateRoute update_route(const InstallationFacts& facts) {
    // Who installed it decides first: a package or an administrator keeps
    // the installation theirs even where this user could write to it.
    if (facts.per_machine) return UpdateRoute::administrator;
    if (facts.package_marker || in_system_packages(facts.executable)) return UpdateRoute::package_manager;
    if (!facts.folder_writable || !facts.executable_writable) return UpdateRoute::download_page;
    return UpdateRoute::in_place;
}

std::string download_page(const std::vector<std::string>& endpoints) {
    for (const std::string_view endpoint : endpoints)
        if (ends_with_latest_manifest(endpoint))
            return std::string(endpoint.substr(0, endpoint.size() - kManifestTail.size()));
    return {};
}

std::string how_it_is_updated(UpdateRoute route, const std::string& page) {
    switch (route) {
        case UpdateRoute::in_place:
            return {};
        case UpdateRoute::package_manager:
            // Whether a repository brings the new package or the user fetches it
            // is the system's affair; where it is published is said all the same.
            return "This installation is updated by the system's package manager." +
                   (page.empty() ? std::string()
                                 : " The new version's package is on the download page: " + page);
        case UpdateRoute::download_page:
            return "This installation cannot update itself: install the new version from the download page" +
                   (page.empty() ? std::string(".") : ": " + page);
        case UpdateRoute::administrator:
            return "This installation is for every user of this computer: your administrator deploys it.";
    }
    return {};
}

}  // namespace tray_base::updater
