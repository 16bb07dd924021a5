#pragma once
// Which addresses may leave the application for the system's default
// handler: web pages, mail and telephone links. Anything else (local files,
// programs, other registered schemes) could run code outside the web view.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace shell {

inline bool opener_allows(std::string_view url) {
    static constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return std::find(allowed.begin(), allowed.end(), scheme) != allowed.end();
}

}  // namespace shell
