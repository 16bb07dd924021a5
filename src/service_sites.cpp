#include "fotoloom/service_sites.hpp"

#include <string>

#include "fotoloom/build_settings.hpp"

namespace fotoloom {

shell::OwnSites service_sites() {
    shell::OwnSites sites{.home = std::string(build::home_url), .domains = {}};
    for (auto domain : build::cookie_domains) sites.domains.emplace_back(domain);
    return sites;
}

bool on_sites(std::string_view url, const shell::OwnSites& sites) {
    if (url.starts_with("blob:")) url.remove_prefix(5);
    return shell::on_own_site(sites, url);
}

bool on_service_site(std::string_view url) { return on_sites(url, service_sites()); }

}  // namespace fotoloom
