// The claim of a download's destination that every backend uses: the
// handler's choice, asked again while others hold the name, never a file
// that was there before.
#include "shell/download_claim.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "shell/os.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

class DownloadClaim : public ::testing::Test {
protected:
    DownloadClaim() {
        std::random_device random;
        dir = fs::temp_directory_path() /
              ("shell-claim-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir);
    }
    ~DownloadClaim() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // A handler that answers with `choices` in turn (the last one again
    // when they run out) and keeps what it was asked.
    DownloadHandler answering(std::vector<fs::path> choices) {
        return [this, choices](DownloadEvent& event) {
            asked.push_back(event.destination);
            if (choices.empty()) return false;
            event.destination = choices[std::min(asked.size(), choices.size()) - 1];
            return true;
        };
    }

    fs::path dir;
    std::vector<fs::path> asked;
};

TEST_F(DownloadClaim, TheHandlersChoiceBecomesAnEmptyFileOfThisDownload) {
    const fs::path proposed = dir / "photo.jpg", chosen = dir / "photo (1).jpg";
    auto claimed =
        claim_download_destination(answering({chosen}), "https://example.test/photo.jpg", proposed);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->path, chosen);
    EXPECT_TRUE(claimed->own_file);
    EXPECT_EQ(fs::file_size(chosen), 0u);
    EXPECT_EQ(asked, std::vector<fs::path>{proposed});
}

TEST_F(DownloadClaim, ACancelClaimsNothing) {
    EXPECT_FALSE(claim_download_destination(answering({}), "https://example.test/a", dir / "a"));
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(DownloadClaim, ANameTakenInBetweenIsAskedForAgainAndLeftAsItIs) {
    const fs::path taken = dir / "a.pdf", free = dir / "a (1).pdf";
    ASSERT_TRUE(os::write_file(taken, "another program's").ok());
    auto claimed = claim_download_destination(answering({taken, free}), "https://example.test/a.pdf", taken);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->path, free);
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(os::read_file(taken).value(), "another program's");
}

TEST_F(DownloadClaim, ANameThatStaysTakenEndsTheDownloadWithOneLine) {
    const fs::path taken = dir / "a.pdf";
    ASSERT_TRUE(os::write_file(taken, "kept").ok());
    ::testing::internal::CaptureStderr();
    auto claimed = claim_download_destination(answering({taken}), "https://example.test/a.pdf", taken);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(claimed);
    EXPECT_EQ(asked.size(), 3u);
    EXPECT_EQ(logged, "[shell] download: no free name for https://example.test/a.pdf\n");
    EXPECT_EQ(os::read_file(taken).value(), "kept");
}

// The web view meets the failure again when it writes, as a failed download.
TEST_F(DownloadClaim, AClaimThatFailsOtherwiseGoesOnWithoutAFileOfItsOwn) {
    const fs::path unreachable = dir / "missing" / "a.pdf";
    auto claimed =
        claim_download_destination(answering({unreachable}), "https://example.test/a.pdf", unreachable);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->path, unreachable);
    EXPECT_FALSE(claimed->own_file);
}

}  // namespace
}  // namespace shell
