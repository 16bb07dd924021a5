#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace tray_base::updater {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers; empty for a release
    std::vector<std::string> build;  // build metadata identifiers

    // The normalised text, e.g. "1.5.0-rc.1+abc".
    std::string to_string() const;
};

// Parses a strict semantic version; the error names what is wrong.
shell::Result<Version> parse_version(std::string_view text);

// Negative, zero or positive as `a` sorts before, with or after `b`: major,
// minor and patch numerically, a pre-release below its release, pre-release
// identifiers field by field, and build metadata only when all else is equal.
int compare_versions(const Version& a, const Version& b);

inline bool operator<(const Version& a, const Version& b) { return compare_versions(a, b) < 0; }
inline bool operator==(const Version& a, const Version& b) { return compare_versions(a, b) == 0; }

}  // namespace tray_base::updater
