#pragma once
// Why an update could not be installed, as the user is told it: the steps
// that failed on this computer in words, without the temporary paths the
// diagnostics name. The diagnostics keep the full text.

#include <string>

namespace tray_base::updater {

std::string plain_reason(const std::string& error);

}  // namespace tray_base::updater
