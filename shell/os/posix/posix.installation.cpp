// No installer of ours records anything on these systems: a copy here is
// one the user runs from where they put it.
#include "shell/installation.hpp"

namespace shell {

std::optional<Installation> recorded_installation(const std::string&, const std::filesystem::path&) {
    return std::nullopt;
}

std::optional<Installation> recorded_installation(const std::string&) { return std::nullopt; }

}  // namespace shell
