#pragma once
// What the package that installed this program recorded about it: which
// kind of package it was, and whether it installed for every user of the
// machine. A copy updates only through a package of the same kind, and one
// installed for the machine cannot replace itself as the user who runs it.

#include <filesystem>
#include <optional>
#include <string>

namespace shell {

struct Installation {
    std::string kind;          // "nsis" or "msi" on Windows
    bool per_machine = false;  // installed for all users, by an administrator
};

// The record the installer left for `identifier` when it installed into
// `program_folder`; nullopt when no installer put a program there (a copy
// run from a build folder or copied by hand). A machine-wide record wins
// over the user's own.
std::optional<Installation> recorded_installation(const std::string& identifier,
                                                  const std::filesystem::path& program_folder);

// The same for the folder of the running program.
std::optional<Installation> recorded_installation(const std::string& identifier);

}  // namespace shell
