// What a download killed half-way leaves is removed at the next start; a
// download another copy is writing, and every other name, stays.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/os.hpp"
#include "shell/testing/test_shell.hpp"
#include "temp_directory.hpp"
#include "tray_base/updater/hand_over.hpp"
#include "tray_base/updater/install.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, closed at the end of its statement. The time has to be set after
// that, since a later flush would make the file look new again. The age is taken from the file
// clock, whose epoch may differ from the system clock's.
void plant(const fs::path& path, std::chrono::hours age) {
    std::ofstream(path, std::ios::binary) << "half a release";
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Starts an app whose executable path is in a temporary folder and asks it where its downloads go.
// The tests plant files next to that place, which is not assumed to lie inside dir_, so each
// planted file is removed by name.
class UpdateLeftovers : public ::testing::Test {
protected:
    void SetUp() override {
        shell_.set_executable_path(dir_ / "fotoloom");
        app_ = shell_.start(shell_.builder());
        auto place = download_place(*app_);
        ASSERT_TRUE(place.ok()) << place.error();
        place_ = *place;
    }
    // Files the test saw removed are no error here, and the error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        std::error_code ec;
        for (const auto& name : planted_) fs::remove(name, ec);
    }
    // The path is noted before the caller creates the file, so a test that stops half-way is still
    // cleaned up.
    fs::path named(const std::string& name) {
        planted_.push_back(place_.parent_path() / shell::os::path_from_utf8(name));
        return planted_.back();
    }
    // With a place named fotoloom, "0123456789ab" gives ".fotoloom.update-0123456789ab".
    std::string own(const std::string& hex) { return "." + place_.filename().string() + ".update-" + hex; }

    test_support::TempDir dir_;
    shell::testing::TestShell shell_;
    std::optional<shell::App> app_;
    fs::path place_;
    std::vector<fs::path> planted_;
};

// To be removed, a file needs this app's own prefix, exactly twelve lower-case hex digits and some
// age. The names that must stay are two hours old like the one that goes, so only their form can
// save them; the fresh file has the right form, so only its age can.
TEST_F(UpdateLeftovers, OnlyAbandonedFilesOfItsOwnSchemeGo) {
    struct Case {
        std::string name;
        std::chrono::hours age;
        bool removed;
    };
    const Case cases[] = {
        {own("0123456789ab"), std::chrono::hours(2), true},
        {own("abcdef012345"), std::chrono::hours(0), false},  // may not be held yet
        {own("0123456789"), std::chrono::hours(2), false},
        {own("0123456789xy"), std::chrono::hours(2), false},
        {own("0A1B2C3D4E5F"), std::chrono::hours(2), false},
        {".another.update-0123456789ab", std::chrono::hours(2), false},
        {"." + place_.filename().string() + ".previous", std::chrono::hours(2), false},
    };
    for (const auto& c : cases) plant(named(c.name), c.age);

    remove_update_leftovers(*app_);

    for (const auto& c : cases) EXPECT_EQ(!fs::exists(place_.parent_path() / c.name), c.removed) << c.name;
}

TEST_F(UpdateLeftovers, ADownloadBeingWrittenIsKept) {
    const fs::path writing = named(own("fedcba987654"));
    // The handle stays open through the first clean-up. With the file aged where the system allows
    // it, being held is what has to protect it.
    auto file = shell::os::StreamFile::create(writing);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file->write("the first bytes").ok());
    std::error_code ec;  // Windows refuses to touch a file another handle holds
    fs::last_write_time(writing, fs::file_time_type::clock::now() - std::chrono::hours(2), ec);

    remove_update_leftovers(*app_);
    EXPECT_TRUE(fs::exists(writing));

    ASSERT_TRUE(file->finish().ok());
    // Finishing may touch the file's time, so it is aged again, now without tolerating an error.
    // The same name then goes, which shows that the open handle had kept it.
    fs::last_write_time(writing, fs::file_time_type::clock::now() - std::chrono::hours(2));
    remove_update_leftovers(*app_);
    EXPECT_FALSE(fs::exists(writing));
}

// Only paths are compared here. A freshly made sibling name counts for its target in the same
// folder; the same kind of name under another folder does not.
TEST(TemporarySibling, IsRecognisedAsOne) {
    const fs::path target = fs::path("folder") / "fotoloom";
    EXPECT_TRUE(is_hidden_unique_sibling_of(hidden_unique_sibling(target), target));
    EXPECT_FALSE(is_hidden_unique_sibling_of(fs::path("elsewhere") / hidden_unique_sibling(target).filename(),
                                             target));
}

}  // namespace
}  // namespace tray_base::updater
