// The release streamed to its file while it is hashed, against a loopback
// server and signatures made by the minisign tool: the file is there only
// when it is whole and verified.
#include <gtest/gtest.h>

#include "support/keyed_suite.hpp"
#include "support/updater_fixtures.hpp"
#include "tray_base/updater/updater.hpp"
#include "tray_base/updater/worker.hpp"

namespace tray_base::updater {
namespace {

namespace fs = std::filesystem;
using namespace updater_test;
using nlohmann::json;

// Holds a loopback server, an updater running as 1.4.0 and one signed release. key_ and other_key_
// come from KeyedSuite. The tests build each Update by hand through publish, so the manifest
// address given to the updater is never fetched; only the release itself is downloaded.
class StreamTest : public KeyedSuite {
protected:
    void SetUp() override {
        // Larger than one write-back window of the stream, with every byte value.
        release_.resize((9u << 20) + 12345);
        // A fixed pattern rather than random bytes, so a failure repeats: the first bytes are 0,
        // 221 and 187, and the pattern starts over every 2048 bytes. The whole release is 9437184
        // + 12345 = 9449529 bytes.
        for (std::size_t i = 0; i < release_.size(); ++i) release_[i] = char((i * 7919) >> 3);
        // The signing tool reads this copy from the disk, while the server sends the string.
        write_file(dir_.path() / "release.bin", release_);
        // The platform is fixed instead of detected, so that signatures naming linux-x86_64 fit on
        // whatever machine the tests run.
        auto u = create_updater(updater_config("1.4.0", {server_.url("latest.json")}, key_->pubkey_base64()),
                                Platform{"linux", "x86_64"});
        ASSERT_TRUE(u.ok()) << u.error();
        updater_ = *u;
    }

    // Serves the release as `name` with `route`, signed as asked.
    Update publish(const std::string& name, const json& route = nullptr, bool legacy = false,
                   const MinisignKey* signer = nullptr, const std::string& comment = release_comment("1.5.0"),
                   const std::string& offered = "1.5.0") {
        server_.serve(name, release_, route);
        // The signature is always made over the intact file, whatever the route does to the
        // transfer. A fault in the route therefore shows up as a broken download of a properly
        // signed release.
        const std::string signature =
            (signer ? signer : key_)->sign(dir_.path() / "release.bin", legacy, comment);
        // `offered` is what the manifest would claim, and is independent of the version in the
        // signed comment; that lets a test make the two disagree.
        return Update{offered, "1.4.0", {server_.url(name), signature}, std::nullopt, std::nullopt};
    }

    // The fixture does not create the `out` folder, so each test does so first. Nothing else is
    // put there, which lets a test ask whether the folder is empty.
    fs::path target() const { return dir_.path() / "out" / ".fotoloom.update-test"; }

    TempDir dir_;
    HttpsServer server_;
    Updater updater_;
    std::string release_;
};

TEST_F(StreamTest, BothSignatureKindsGiveTheWholeFile) {
    fs::create_directories(target().parent_path());
    for (bool legacy : {false, true}) {
        const Update update = publish("release.bin", nullptr, legacy);
        bool done = false;
        auto ok = download_release(updater_, update, target(), [&] { done = true; });
        ASSERT_TRUE(ok.ok()) << "legacy " << legacy << ": " << ok.error();
        EXPECT_TRUE(done);
        EXPECT_EQ(read_file(target()), release_);
        // Needed before the second round, as a download refuses a target that already exists.
        fs::remove(target());
    }
    EXPECT_EQ(server_.requests().back()["headers"]["Accept"], "application/octet-stream");
}

// Whether the transfer, the signature or the server's answer is at fault, the download has to fail
// with its own message and leave nothing behind.
TEST_F(StreamTest, AFaultyReleaseLeavesNoFile) {
    fs::create_directories(target().parent_path());
    struct Case {
        const char* fault;
        json route;
        bool legacy;
        const MinisignKey* signer;
        std::string error;  // its beginning
    };
    // A connection closed early is an error of the request. An announced length that is too small
    // is not: the client takes the announced bytes as the whole body, for example 9449528 of
    // 9449529, and only the signature check can notice that the end is missing.
    const Case cases[] = {
        {"cut short", {{"close_after", 5u << 20}}, false, nullptr, "error sending request for url ("},
        {"cut short, legacy signature",
         {{"close_after", 1000}},
         true,
         nullptr,
         "error sending request for url ("},
        {"longer than announced",
         {{"content_length", std::to_string(release_.size() - 1)}},
         false,
         nullptr,
         "The signature verification failed"},
        {"longer than announced, legacy signature",
         {{"content_length", "1000"}},
         true,
         nullptr,
         "The signature verification failed"},
        {"signed with another key", nullptr, false, other_key_,
         "The signature was created with a different key than the one provided"},
        {"not found",
         {{"status", 404}},
         false,
         nullptr,
         "`Download request failed with status: 404 Not Found`"},
    };
    for (const auto& c : cases) {
        const Update update = publish("release.bin", c.route, c.legacy, c.signer);
        bool done = false;
        auto ok = download_release(updater_, update, target(), [&] { done = true; });
        ASSERT_FALSE(ok.ok()) << c.fault;
        // The request errors go on with the address, so only the beginning is compared.
        EXPECT_EQ(ok.error().substr(0, c.error.size()), c.error) << c.fault << ": " << ok.error();
        EXPECT_FALSE(fs::exists(target())) << c.fault;
    }
    // Looks at the whole folder, so that a partial file under some other name would be found too.
    EXPECT_TRUE(fs::is_empty(target().parent_path()));
}

// The manifest is not signed: a release is taken only as the version and
// for the platform its signature names, and only when that is newer.
TEST_F(StreamTest, AReleaseIsTakenOnlyForWhatItsSignatureSays) {
    fs::create_directories(target().parent_path());
    struct Case {
        std::string comment;
        std::string offered;
        std::string error;  // empty: taken
    };
    // The signed version must equal the offered one down to the build part, so 1.5.0 does not pass
    // for 1.5.0+other. In the 1.4.0 and 1.3.0 rows the two agree, which leaves the comparison with
    // the running 1.4.0 to refuse them. The last row has a version and a platform but no file name
    // after them, and counts as naming neither.
    const Case cases[] = {
        {"fotoloom 1.5.0 linux-x86_64 release.bin", "1.5.0", ""},
        {"fotoloom 1.0.1 linux-x86_64 release.bin", "1.5.0",
         "the release is signed as version 1.0.1, but the manifest offers it as 1.5.0"},
        {"fotoloom 1.5.0 linux-x86_64 release.bin", "1.5.0+other",
         "the release is signed as version 1.5.0, but the manifest offers it as 1.5.0+other"},
        {"fotoloom 1.4.0 linux-x86_64 release.bin", "1.4.0",
         "the release is signed as version 1.4.0, which is not newer than the running 1.4.0"},
        {"fotoloom 1.3.0 linux-x86_64 release.bin", "1.3.0",
         "the release is signed as version 1.3.0, which is not newer than the running 1.4.0"},
        {"fotoloom 1.5.0 windows-x86_64 release.bin", "1.5.0",
         "the release is signed for windows-x86_64, not for linux-x86_64"},
        {"timestamp:1 file:release.bin", "1.5.0", "the release's signature names no version and platform"},
        {"fotoloom 1.5.0 linux-x86_64", "1.5.0", "the release's signature names no version and platform"},
    };
    for (const auto& c : cases) {
        // Both signature kinds carry the comment, and it has to bind the release equally in both.
        for (bool legacy : {false, true}) {
            const Update update = publish("release.bin", nullptr, legacy, nullptr, c.comment, c.offered);
            auto ok = download_release(updater_, update, target());
            if (c.error.empty()) {
                ASSERT_TRUE(ok.ok()) << c.comment << ": " << ok.error();
                fs::remove(target());
                continue;
            }
            ASSERT_FALSE(ok.ok()) << c.comment;
            EXPECT_EQ(ok.error(), c.error) << c.comment;
            EXPECT_FALSE(fs::exists(target())) << c.comment;
        }
    }
}

// The bound is inclusive: at 9449528 bytes this release is refused, at 9449529 it is taken.
// Without an announced length, the excess can be noticed only while the body is being read.
TEST_F(StreamTest, AReleaseLongerThanTheBoundIsRefused) {
    fs::create_directories(target().parent_path());
    updater_.max_release_bytes = release_.size() - 1;
    // Announced, and without a length (the body simply goes on).
    for (const json& route : {json::object(), json{{"content_length", nullptr}}}) {
        auto ok = download_release(updater_, publish("release.bin", route), target());
        ASSERT_FALSE(ok.ok()) << route;
        EXPECT_EQ(ok.error(), "the release is longer than the " + std::to_string(release_.size() - 1) +
                                  " bytes a release may have")
            << route;
        EXPECT_FALSE(fs::exists(target()));
    }
    updater_.max_release_bytes = release_.size();
    ASSERT_TRUE(download_release(updater_, publish("release.bin", json::object()), target()).ok());
}

// The file that was there has to survive with its content, so the clean-up after a failed download
// must not remove a target the download did not create.
TEST_F(StreamTest, AnExistingFileIsNeverOverwritten) {
    fs::create_directories(target().parent_path());
    write_file(target(), "someone else's");
    auto ok = download_release(updater_, publish("release.bin"), target());
    ASSERT_FALSE(ok.ok());
    EXPECT_EQ(ok.error(), "write update: File exists");
    EXPECT_EQ(read_file(target()), "someone else's");
}

// The download done in the worker has to behave like the one done in this process: the same bytes,
// the same call of the callback and the same error text.
TEST_F(StreamTest, TheWorkerGivesTheSameOutcomes) {
    fs::create_directories(target().parent_path());
    bool done = false;
    auto ok = download_release_in_worker(updater_, publish("release.bin"), target(), [&] { done = true; });
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_TRUE(done);
    EXPECT_EQ(read_file(target()), release_);
    fs::remove(target());

    auto cut =
        download_release_in_worker(updater_, publish("release.bin", {{"close_after", 1000}}), target());
    // Published again under the same name with the same fault, so the address inside both messages
    // is identical and the texts can be compared whole.
    auto in_process = download_release(updater_, publish("release.bin", {{"close_after", 1000}}), target());
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), in_process.error());
    EXPECT_FALSE(fs::exists(target()));
}

}  // namespace
}  // namespace tray_base::updater
