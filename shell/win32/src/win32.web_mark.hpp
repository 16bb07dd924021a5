#pragma once
// The mark of the web on a finished download: the "Zone.Identifier" stream
// that browsers write, so that SmartScreen and Office's Protected View treat
// the file as one from the Internet.

#include <filesystem>
#include <string>

#include "shell/result.hpp"

namespace shell::win32 {

// The stream's text: zone 3 (Internet), the page and the file's addresses
// without user, password, query or fragment.
std::string web_mark_text(const std::string& referrer, const std::string& host);

// Writes the stream on `file` unless one is there already (the runtime's
// own, or a stricter zone of the system's).
Result<void> mark_as_from_the_web(const std::filesystem::path& file, const std::string& referrer,
                                  const std::string& host);

}  // namespace shell::win32
