/*
 * Sets the process's file mask and narrows the modes of an existing folder tree, where the top
 * folder's own mode tells whether the work is still to be done.
 */
#include "gtk.private_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// Whether `path` is this user's and not a link; its status in `st`.
bool own_entry(const fs::path& path, struct stat& st) {
    return ::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::getuid();
}

void narrow(const fs::path& path) {
    struct stat st;
    if (!own_entry(path, st)) return;
    const mode_t mode = S_ISDIR(st.st_mode) ? 0700 : 0600;
    // Compares the special bits too, so a 02700 folder becomes 0700, and a 0755 file becomes 0600.
    // A failed chmod is logged and the walk goes on.
    if ((st.st_mode & 07777) != mode && ::chmod(path.c_str(), mode) != 0)
        std::fprintf(stderr, "[shell] private files: %s: %s\n", path.c_str(), std::strerror(errno));
}

}  // namespace

mode_t keep_new_files_private() { return ::umask(077); }

void narrow_to_owner(const fs::path& folder) {
    struct stat st;
    if (!own_entry(folder, st) || !S_ISDIR(st.st_mode) || (st.st_mode & 077) == 0) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec))
        narrow(it->path());
    narrow(folder);
}

}  // namespace shell::gtk
