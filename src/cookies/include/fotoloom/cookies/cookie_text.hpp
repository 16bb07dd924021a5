#pragma once
// The cookie file's text form and its protection for the current user.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fotoloom/cookies/stored_cookie.hpp"
#include "shell/protect.hpp"
#include "shell/result.hpp"

namespace fotoloom::cookies {

// The list as pretty-printed JSON: one object per record, the keys in
// declaration order ("hostOnly" last, left out when the scope is unknown),
// "[]" for an empty list, no line break at the end.
// Bytes that are not UTF-8 are written as U+FFFD so that the text always reads back.
std::string serialise_cookies(const std::vector<StoredCookie>& cookies);

// The strict reading of the cookie text: one JSON array of complete records
// and nothing else. nullopt when the text breaks any rule.
std::optional<std::vector<StoredCookie>> parse_cookies(std::string_view text);

// The file's bytes: the serialised list sealed for the current user. The
// error is the protection's own text.
shell::Result<std::string> serialise_cookie_file(const std::vector<StoredCookie>& cookies,
                                                 shell::DataProtection& protection);

// The list held in a cookie file. Bytes that are not sealed are read as the
// cookie text itself; sealed bytes that cannot be opened read as nothing.
std::optional<std::vector<StoredCookie>> parse_cookie_file(std::string_view bytes,
                                                           shell::DataProtection& protection);

}  // namespace fotoloom::cookies
