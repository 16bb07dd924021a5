#pragma once
// ZIP archives made in memory for the updater's archive and install tests.

#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct ZipEntry {
    ZipEntry(std::string path_, std::string content_, std::string symlink_ = {}, unsigned mode_ = 0)
        : path(std::move(path_)), content(std::move(content_)), symlink(std::move(symlink_)), mode(mode_) {}

    std::string path;  // UTF-8
    std::string content;
    std::string symlink;  // non-empty: a link to this target
    unsigned mode = 0;    // non-zero: the Unix mode (file type included) stored for the entry
};

// Names flagged as UTF-8, as current tools write them.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace test_support
