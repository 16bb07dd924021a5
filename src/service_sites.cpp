// Host matching is exact or by whole labels ("x.fotoloom.com" is under
// "fotoloom.com", "notfotoloom.com" is not): a stranger can register any
// name that merely contains the service's.

#include "fotoloom/service_sites.hpp"

#include <optional>
#include <string>

#include "fotoloom/build_settings.hpp"

namespace fotoloom {

namespace {

struct Origin {
    std::string scheme;
    std::string host;
};

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The scheme and host of a hierarchical address, without user, port or
// trailing dot.
std::optional<Origin> origin_of(std::string_view url) {
    if (url.starts_with("blob:")) url.remove_prefix(5);
    const auto colon = url.find("://");
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        host = host.substr(0, host.find(']') + 1);
    } else if (const auto port = host.find(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    if (host.ends_with('.')) host.remove_suffix(1);
    if (host.empty()) return std::nullopt;
    return Origin{ascii_lower(url.substr(0, colon)), ascii_lower(host)};
}

bool under(std::string_view host, std::string_view domain) {
    if (domain.starts_with('.')) domain.remove_prefix(1);
    if (domain.empty()) return false;
    if (host == domain) return true;
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

}  // namespace

bool on_sites(std::string_view url, std::string_view home, std::span<const std::string_view> domains) {
    const auto origin = origin_of(url);
    const auto home_origin = origin_of(home);
    if (!origin || !home_origin) return false;
    if (origin->scheme != "https" && origin->scheme != home_origin->scheme) return false;
    if (origin->host == home_origin->host) return true;
    for (std::string_view domain : domains)
        if (under(origin->host, ascii_lower(domain))) return true;
    return false;
}

bool on_service_site(std::string_view url) { return on_sites(url, build::home_url, build::cookie_domains); }

}  // namespace fotoloom
