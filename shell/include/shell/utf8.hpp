#pragma once
// UTF-8 well-formedness: no overlong forms, surrogates or code points above
// U+10FFFF.

#include <cstddef>
#include <string_view>

namespace shell {

// Length of the well-formed sequence that starts at text[i], or 0 when it is
// malformed or cut short.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

bool valid_utf8(std::string_view text);

}  // namespace shell
