/*
 * Cuts web addresses into scheme, host and origin, and uses them to tell the application's own
 * pages from those of other sites. web_place does the parsing through host_and_port and gives
 * nullopt for whatever is not http or https with a host. on_own_site compares such a place with
 * the home address and the extra domains, and window_title relies on both to name the host of a
 * foreign page. Nothing is kept between calls.
 */
#include "shell/own_sites.hpp"

#include <algorithm>

namespace shell {

namespace {

// Changes ASCII letters only, whatever the locale: the bytes of a UTF-8 character pass through
// untouched.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return out;
}

// "host[:port]" of an authority, without credentials.
std::pair<std::string, std::string> host_and_port(std::string_view authority) {
    // The last '@' ends the credentials, so "a@b@host" yields "host" and a name placed before it
    // never passes for the host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        // A bracket left open gives an empty host, which web_place turns into nullopt.
        if (close == std::string_view::npos) return {};
        host = authority.substr(1, close - 1);
        if (authority.size() > close + 1 && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // "www.fotoloom.com." names the same host as "www.fotoloom.com".
    if (host.ends_with('.')) host.remove_suffix(1);
    return {lower(host), std::string(port)};
}

bool default_port(const std::string& scheme, const std::string& port) {
    return port.empty() || (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
}

// `host` is `domain` or a host below it.
bool within(const std::string& host, std::string_view domain) {
    if (domain.starts_with('.')) domain.remove_prefix(1);
    if (domain.empty()) return false;
    const std::string d = lower(domain);
    // The dot before the suffix is what keeps "notfotoloom.com" out of "fotoloom.com": there the
    // character at 15 - 12 - 1 = 2 is 't'.
    return host == d ||
           (host.size() > d.size() && host.ends_with(d) && host[host.size() - d.size() - 1] == '.');
}

}  // namespace

std::optional<WebPlace> web_place(std::string_view url) {
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    WebPlace place;
    place.scheme = lower(url.substr(0, colon));
    if (place.scheme != "http" && place.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    // A backslash ends the authority as a slash does, which is how browsers read web addresses;
    // with none of the four present, the whole rest is the authority.
    const auto end = rest.find_first_of("/?#\\");
    const auto [host, port] = host_and_port(rest.substr(0, end));
    if (host.empty()) return std::nullopt;
    place.host = host;
    const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    place.origin = place.scheme + "://" + shown + (default_port(place.scheme, port) ? "" : ":" + port);
    return place;
}

bool on_own_site(const OwnSites& sites, std::string_view url) {
    const auto home = web_place(sites.home);
    const auto place = web_place(url);
    if (!home || !place) return false;
    // Plain http counts as own only when the home address is http itself.
    if (place->scheme != "https" && place->scheme != home->scheme) return false;
    std::string_view home_domain = home->host;
    if (home_domain.starts_with("www.")) home_domain.remove_prefix(4);
    if (within(place->host, home_domain)) return true;
    return std::any_of(sites.domains.begin(), sites.domains.end(),
                       [&](const std::string& domain) { return within(place->host, domain); });
}

std::string window_title(const std::string& title, const OwnSites& sites, std::string_view url) {
    const auto place = web_place(url);
    if (!place || on_own_site(sites, url)) return title;
    return title + " \u2014 " + place->host;
}

}  // namespace shell
