// Where the HTTP client is linked in, it is always there.
#include "../http_library.hpp"

namespace tray_base::updater {

std::string http_library_error() { return {}; }

}  // namespace tray_base::updater
