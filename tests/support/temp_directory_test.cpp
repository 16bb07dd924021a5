// The test folder helper fails with the reason when no folder can be made,
// instead of trying other names for ever.

#include "temp_directory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Points the system's temporary folder elsewhere for one test.
class TemporaryFolderAt {
public:
    explicit TemporaryFolderAt(const std::string& path) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", path.c_str(), 1);
    }
    ~TemporaryFolderAt() {
        if (old_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_.c_str(), 1);
    }
    TemporaryFolderAt(const TemporaryFolderAt&) = delete;
    TemporaryFolderAt& operator=(const TemporaryFolderAt&) = delete;

private:
    std::string old_;
};

TEST(TempDir, MakesAFolderOfItsOwnAndRemovesIt) {
    std::filesystem::path made;
    {
        test_support::TempDir dir;
        made = dir.path();
        EXPECT_TRUE(std::filesystem::is_directory(made));
        test_support::TempDir other;
        EXPECT_NE(other.path(), made);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
}

// /proc is a folder that nobody, root included, can make folders in.
TEST(TempDir, AnUnwritableTemporaryFolderFailsWithTheReason) {
    if (!std::filesystem::is_directory("/proc/self")) GTEST_SKIP() << "no /proc here";
    TemporaryFolderAt proc("/proc");
    try {
        test_support::TempDir dir;
        FAIL() << "made " << dir.path();
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("/proc"), std::string::npos) << e.what();
        EXPECT_NE(e.code(), std::error_code()) << e.what();
    }
}

}  // namespace
