#include "tray_base/updater/installation_facts.hpp"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tray_base::updater {

std::filesystem::path package_marker_path(const std::filesystem::path& executable) {
    const auto prefix = executable.parent_path().parent_path();
    return prefix / "share" / executable.filename() / "installed-by-package";
}

#if defined(_WIN32)

// The per-user installer puts the program into the user's own folder, which
// the client updates itself.
InstallationFacts installation_facts(const std::filesystem::path& executable) {
    InstallationFacts facts;
    facts.executable = executable;
    facts.folder_writable = true;
    facts.executable_writable = true;
    return facts;
}

#else

namespace {

// With the effective identity, not the real one: a process that runs as root
// without the privilege to override file modes cannot write there either.
// (euidaccess answers with the real identity whenever both are the same.)
bool may_write(const std::filesystem::path& path, int mode) {
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace

InstallationFacts installation_facts(const std::filesystem::path& executable) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(executable, ec);
    if (ec) resolved = executable;
    InstallationFacts facts;
    facts.executable = resolved;
    facts.folder_writable = may_write(resolved.parent_path(), W_OK | X_OK);
    facts.executable_writable = may_write(resolved, W_OK);
    facts.package_marker = std::filesystem::exists(package_marker_path(resolved), ec);
    return facts;
}

#endif

}  // namespace tray_base::updater
