#pragma once
// A fresh folder of a test's own under the system's temporary folder,
// removed with everything in it at the end.

#include <filesystem>
#include <random>
#include <string>
#include <string_view>

namespace test_support {

class TempDir {
public:
    // Named "<tag>-<random>", and made by this object: never one that an
    // earlier or a parallel test left behind.
    explicit TempDir(std::string_view tag = "fotoloom-test") {
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    (std::string(tag) + "-" + std::to_string(random()) + std::to_string(random()));
            std::error_code ec;
            if (std::filesystem::create_directories(path_, ec)) break;
        }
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
