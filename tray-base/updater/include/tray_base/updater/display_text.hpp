#pragma once
// Text from the release server (versions, platform keys, what an error
// quotes of a response) made fit for a terminal or a message box.

#include <cstddef>
#include <string>
#include <string_view>

namespace tray_base::updater {

// Characters kept by display_text, the cut mark included.
inline constexpr std::size_t kDisplayTextMax = 500;

// Each control character (C0 including line breaks, DEL, C1, the line and
// paragraph separators) and each bidirectional mark, embedding, override or
// isolate becomes U+FFFD, as does each byte that is not UTF-8; text longer
// than `max_chars` characters is cut, "…" marking the cut.
std::string display_text(std::string_view text, std::size_t max_chars = kDisplayTextMax);

}  // namespace tray_base::updater
