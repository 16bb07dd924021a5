#pragma once
// Why the HTTP client's library could not be loaded; empty when it was (or
// where it is linked in).

#include <string>

namespace tray_base::updater {

std::string http_library_error();

}  // namespace tray_base::updater
