#pragma once
// What the client keeps is the user's alone: WebKit's profile (the
// sign-in's cookies.sqlite among it), its cache and site data, the
// settings and the cookie file. Home folders are often open to every local
// user (0755), and SQLite, WebKit's cache and GLib create their files with
// the process's mask, so the process's mask is 077 whatever the user's:
// WebKit's own processes inherit it. Programs started for the user, and the
// user's downloads, get the user's mask back.

#include <sys/types.h>

#include <filesystem>

namespace shell::gtk {

// Sets the process's mask to 077; the mask it had, the user's.
mode_t keep_new_files_private();

// A folder an earlier version made open (the user's mask then): it and
// everything under it become 0700 folders and 0600 files, the folder
// itself last, so that a start cut short does it again. A private folder
// is left as it is: what was made in it since is private already. Links
// are not followed; what another user owns is left alone.
void narrow_to_owner(const std::filesystem::path& folder);

}  // namespace shell::gtk
