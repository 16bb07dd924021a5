/*
 * Cuts an address down for the log: the query, fragment and user information are dropped, and an
 * address whose scheme is not followed by "//" keeps the scheme alone, so mailto:someone becomes
 * mailto:.
 */
#include "shell/log_address.hpp"

#include <cctype>

namespace shell {

namespace {

// The length of the scheme at the start of `address`, 0 when there is none.
std::size_t scheme_length(std::string_view address) {
    if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return 0;
    for (std::size_t i = 1; i < address.size(); ++i) {
        const char c = address[i];
        if (c == ':') return i;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    }
    // No colon was reached, so the letters were not a scheme.
    return 0;
}

}  // namespace

std::string log_address(std::string_view address) {
    const std::size_t scheme = scheme_length(address);
    if (scheme == 0) return std::string(address.substr(0, address.find_first_of("?#")));
    std::string_view rest = address.substr(scheme + 1);
    if (!rest.starts_with("//")) return std::string(address.substr(0, scheme + 1));
    rest.remove_prefix(2);
    // The authority is split off before looking for @, so one in the path is not taken for user
    // information.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    rest.remove_prefix(authority.size());
    // The last @ counts: a@b@host leaves host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const std::string_view path = rest.substr(0, rest.find_first_of("?#"));
    return std::string(address.substr(0, scheme)) + "://" + std::string(authority) + std::string(path);
}

}  // namespace shell
