#pragma once
// The service's own sites: the pages that hear the application's events and
// that the window shows under the product's name alone. The window may go
// anywhere (sign-in providers need that); a page elsewhere hears nothing of
// the application and is named by its host in the title, so that a
// lookalike page cannot pass for the service.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct OwnSites {
    // The service's home address. Its host, without a leading "www.", and
    // every host below it are the service's.
    std::string home;
    // Further domains of the service (with every host below each).
    std::vector<std::string> domains;
};

// The parts of an address of the web that decide where it is.
struct WebPlace {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // lower case, without brackets, port or credentials
    std::string origin;  // as a page reads location.origin: "https://host" or "http://host:8080"
};

// Where an http or https address is; nothing for any other address.
std::optional<WebPlace> web_place(std::string_view url);

// Whether a document at `url` is one of the service's: over https (or the
// home address's own scheme) on one of its hosts. Nothing is without a home
// address.
bool on_own_site(const OwnSites& sites, std::string_view url);

// The window's title while its top document is at `url`: `title` on the
// service's sites and for the shell's own pages, `title` and the host
// elsewhere ("Fotoloom — accounts.example.org").
std::string window_title(const std::string& title, const OwnSites& sites, std::string_view url);

}  // namespace shell
