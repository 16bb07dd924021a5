#pragma once

#include <string_view>

namespace tray_base {

// True when `bytes` is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool valid_utf8(std::string_view bytes);

}  // namespace tray_base
