#pragma once
// A fresh folder of a test's own under the system's temporary folder,
// removed with everything in it at the end.

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace test_support {

class TempDir {
public:
    // Named "<tag>-<random>", and made by this object: never one that an
    // earlier or a parallel test left behind. A name already taken is
    // replaced by another; a folder that cannot be made ends the test with
    // the reason (a temporary folder that cannot be written fails every
    // name alike).
    explicit TempDir(std::string_view tag = "fotoloom-test") {
        std::random_device random;
        const auto base = std::filesystem::temp_directory_path();
        for (int tries = 0; tries < 100; ++tries) {
            path_ = base / (std::string(tag) + "-" + std::to_string(random()) + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directories(path_, ec)) return;
            if (ec) throw std::filesystem::filesystem_error("make a test folder", path_, ec);
        }
        throw std::filesystem::filesystem_error("make a test folder: every name is taken", base,
                                                std::make_error_code(std::errc::file_exists));
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
