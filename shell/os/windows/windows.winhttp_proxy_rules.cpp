// Windows' proxy and bypass lists.
#include "windows.winhttp_proxy_rules.hpp"

#include <algorithm>
#include <cctype>

namespace shell::win {

namespace {

// The cast to unsigned char matters for UTF-8: std::tolower is undefined for negative values other
// than EOF, which bytes above 127 can be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The entries of a list separated by semicolons or white space.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // Runs one step past the end, so that the end counts as a separator and the last entry is
    // kept. In "a; b" the semicolon closes "a", the space closes an empty run that is dropped, and
    // the end closes "b". The views point into `list`, which must outlive them.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        const bool separator =
            i == list.size() || list[i] == ';' || std::isspace(static_cast<unsigned char>(list[i]));
        if (!separator) continue;
        if (i > start) out.push_back(list.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

// "*" matches any run of characters; case is ignored.
bool matches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        // Tries the rest of the pattern against each tail of the text, the empty one included. For
        // "*.example.com" and "a.example.com", skipping nothing fails on "a" and skipping one
        // character matches.
        for (std::size_t skip = 0; skip <= text.size(); ++skip) {
            if (matches(pattern.substr(1), text.substr(skip))) return true;
        }
        return false;
    }
    return !text.empty() &&
           std::tolower(static_cast<unsigned char>(pattern.front())) ==
               std::tolower(static_cast<unsigned char>(text.front())) &&
           matches(pattern.substr(1), text.substr(1));
}

bool loopback(std::string_view host) {
    const std::string h = lower(host);
    return h == "localhost" || h.ends_with(".localhost") || h == "[::1]" || h.starts_with("127.");
}

// One entry of a proxy list as "scheme://host:port"; SOCKS entries in the
// form curl names them. Without a port, 80 for a web proxy (as WinHTTP
// takes it) and 1080 for SOCKS.
std::string proxy_address(std::string_view server, std::string_view kind) {
    // The kind before "=" sets the scheme only until the server names its own. An "https" entry
    // still gives "http", as the kind says which addresses are served, not how the proxy is spoken
    // to.
    std::string scheme = kind == "socks" ? "socks4" : "http";
    if (const auto sep = server.find("://"); sep != std::string_view::npos) {
        scheme = lower(server.substr(0, sep));
        if (scheme == "socks") scheme = "socks4";
        server.remove_prefix(sep + 3);
    }
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    const auto bracket = server.rfind(']');
    const auto colon = server.rfind(':');
    const bool has_port =
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket);
    const char* port = scheme.starts_with("socks") ? ":1080" : ":80";
    return scheme + "://" + std::string(server) + (has_port ? "" : port);
}

}  // namespace

std::optional<Address> address_of(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    Address a{lower(url.substr(0, sep)), {}};
    std::string_view rest = url.substr(sep + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // The brackets stay on, as bypasses and loopback tell an IPv6 host by them.
        a.host = std::string(rest.substr(0, close + 1));
    } else {
        a.host = std::string(rest.substr(0, rest.find(':')));
    }
    if (a.host.empty()) return std::nullopt;
    return a;
}

std::vector<std::string> proxies_for(std::string_view list, std::string_view scheme) {
    std::vector<std::string> own, general, socks;
    for (std::string_view entry : entries(list)) {
        const auto equals = entry.find('=');
        if (equals == std::string_view::npos) {
            general.push_back(proxy_address(entry, {}));
            continue;
        }
        const std::string kind = lower(entry.substr(0, equals));
        const std::string_view server = entry.substr(equals + 1);
        if (server.empty()) continue;
        // `scheme` must be in lower case, as address_of returns it, because only the kind is
        // lowered here.
        if (kind == scheme) own.push_back(proxy_address(server, kind));
        if (kind == "socks") socks.push_back(proxy_address(server, kind));
    }
    if (!own.empty()) return own;
    if (!general.empty()) return general;
    return socks;
}

bool bypasses(std::string_view bypass, std::string_view host) {
    // The marker may stand anywhere in the list, so loopback is decided after the loop. It
    // switches off only that last rule: an entry that matches the host still bypasses the proxy.
    bool keep_loopback = false;
    for (std::string_view entry : entries(bypass)) {
        if (lower(entry) == "<-loopback>") {
            keep_loopback = true;
            continue;
        }
        if (lower(entry) == "<local>") {
            // An IPv6 address may have no dot either, and the bracket keeps it from passing as a
            // local name.
            if (host.find('.') == std::string_view::npos && !host.starts_with('[')) return true;
            continue;
        }
        if (const auto sep = entry.find("://"); sep != std::string_view::npos) entry.remove_prefix(sep + 3);
        if (matches(entry, host)) return true;
    }
    return !keep_loopback && loopback(host);
}

}  // namespace shell::win
