// Downloads of the main web view through the testing shell: where each one
// is saved, and how its end is announced.

#include "fotoloom/downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "app_fixture.hpp"
#include "fotoloom/download_gate.hpp"
#include "fotoloom/download_names.hpp"
#include "shell/os.hpp"

namespace fotoloom::testing {
namespace {

using shell::DownloadEvent;
using shell::DownloadOrigin;

// What most downloads are: the user clicked on one of the service's pages.
DownloadOrigin clicked_on_service() { return {true, "https://www.fotoloom.com/albums", true, 0}; }

class Downloads : public AppOnTestShell {
protected:
    // Delivers a requested download; returns the chosen destination.
    fs::path request(const fs::path& proposed, const std::string& url = "https://www.fotoloom.com/export") {
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::requested;
        event.url = url;
        event.destination = proposed;
        event.origin = clicked_on_service();
        EXPECT_TRUE(shell.download("main", event)) << "a download is never cancelled";
        return event.destination;
    }
    bool finish(std::optional<fs::path> final_path, bool success,
                const std::string& url = "https://www.fotoloom.com/export", const std::string& reason = {}) {
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::finished;
        event.url = url;
        event.final_path = final_path;
        event.success = success;
        event.reason = reason;
        return shell.download("main", event);
    }
    // Saves a file the way the web view does once the download has ended.
    void complete(const fs::path& path, const std::string& url = "https://www.fotoloom.com/export") {
        std::ofstream(path) << "bytes";
        EXPECT_TRUE(finish(path, true, url));
    }
    void touch(const std::string& name) { std::ofstream(downloads / name) << "existing"; }
};

TEST_F(Downloads, SavedInTheDownloadFolderUnderAFreeName) {
    start();
    fs::create_directories(downloads);
    struct Case {
        std::vector<std::string> existing;
        fs::path proposed;
        std::string url;
        std::string saved_as;
    };
    const Case cases[] = {
        // Whatever folder the web view proposes, the file goes to Downloads.
        {{}, "/var/tmp/elsewhere/photo.jpg", "https://x.example/a", "photo.jpg"},
        {{"photo.jpg"}, "/var/tmp/photo.jpg", "https://x.example/a", "photo (1).jpg"},
        {{"photo.jpg", "photo (1).jpg"}, "/var/tmp/photo.jpg", "https://x.example/a", "photo (2).jpg"},
        {{"album.tar.gz"}, "album.tar.gz", "https://x.example/a", "album.tar (1).gz"},
        {{"NOTES"}, "NOTES", "https://x.example/a", "NOTES (1)"},
        {{".profile"}, ".profile", "https://x.example/a", ".profile (1)"},
        {{}, "", "https://x.example/files/Summer%20Trip.zip?dl=1", "Summer%20Trip.zip"},
        {{}, "", "https://x.example/", "download"},
        {{"download"}, "", "data:application/octet-stream,abc", "download (1)"},
        {{}, "/tmp/..", "https://x.example/a", "download"},
#ifdef _WIN32
        // The backslash separates folders here: the proposal names run.bat
        // two folders up, and only its name is kept.
        {{}, "..\\..\\run.bat", "https://x.example/a", "run.bat"},
#else
        {{}, "..\\..\\run.bat", "https://x.example/a", ".._.._run.bat"},
#endif
    };
    for (const auto& c : cases) {
        fs::remove_all(downloads);
        fs::create_directories(downloads);
        for (const auto& name : c.existing) touch(name);
        const fs::path dest = request(c.proposed, c.url);
        EXPECT_EQ(dest, downloads / c.saved_as) << c.proposed << " " << c.url;
        EXPECT_FALSE(fs::exists(dest)) << "never an existing file";
        finish(std::nullopt, false, c.url);  // frees the name for the next case
    }
}

// Where the Downloads folder's path leaves no room for a readable name, the
// file is saved as "download" with its extension, and its notification
// says why and names the file's own name.
TEST_F(Downloads, ADeepFolderSavesUnderAShortNameAndSaysSo) {
    const std::size_t length =
        (NameRules{}.windows ? max_windows_path_length : max_posix_path_length) - 12;  // the folder's
    fs::path deep = downloads;
    while (deep.native().size() + 250 < length) deep /= std::string(240, 'd');
    deep /= std::string(length - deep.native().size(), 'e');
    fs::create_directories(deep);
    shell.set_downloads_dir(deep);
    start();
    const std::string holiday = "Holiday_album_2026_-_the_whole.zip";

    const fs::path dest = request("/tmp/" + holiday);
    EXPECT_EQ(dest, deep / "download.zip");
    ASSERT_TRUE(finish(dest, true));
    const auto shown = shell.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown.back().body,
        "download.zip saved to Downloads: the Downloads folder's path leaves no room for its own name, " +
            holiday);
}

TEST_F(Downloads, AFolderOrADanglingLinkTakesTheName) {
    start();
    fs::create_directories(downloads / "photo.jpg");
    std::error_code ec;
    fs::create_symlink(downloads / "nowhere", downloads / "photo (1).jpg", ec);
#ifdef _WIN32
    // Making a link takes a privilege that Windows users seldom hold; without
    // it no dangling link can be in the way, and the folder alone is tested.
    if (ec) {
        EXPECT_EQ(request("photo.jpg"), downloads / "photo (1).jpg");
        return;
    }
#endif
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(request("photo.jpg"), downloads / "photo (2).jpg");
}

TEST_F(Downloads, TwoDownloadsInProgressNeverShareAName) {
    start();
    const fs::path first = request("photo.jpg");
    const fs::path second = request("photo.jpg");
    EXPECT_EQ(first, downloads / "photo.jpg");
    EXPECT_EQ(second, downloads / "photo (1).jpg");
    // Once the first is saved, the file itself takes its name.
    complete(first);
    EXPECT_EQ(request("photo.jpg"), downloads / "photo (2).jpg");
}

TEST_F(Downloads, AFailedDownloadFreesItsName) {
    start();
    const std::string url = "https://x.example/broken.bin";
    EXPECT_EQ(request("broken.bin", url), downloads / "broken.bin");
    EXPECT_TRUE(finish(std::nullopt, false, url));  // no final path: freed by its address
    EXPECT_EQ(request("broken.bin", url), downloads / "broken.bin");
    EXPECT_TRUE(finish(downloads / "broken.bin", false, url));
    EXPECT_EQ(request("broken.bin", url), downloads / "broken.bin");
}

TEST_F(Downloads, AllNumberedNamesTakenStillGivesANewName) {
    start();
    fs::create_directories(downloads);
    touch("scan.pdf");
    for (int n = 1; n <= 9999; ++n) touch("scan (" + std::to_string(n) + ").pdf");
    const fs::path dest = request("scan.pdf");
    EXPECT_EQ(dest.parent_path(), downloads);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(dest.filename().string().starts_with("scan (")) << dest;
    EXPECT_TRUE(dest.filename().string().ends_with(").pdf")) << dest;
    // A second one started at once gets yet another name.
    const fs::path again = request("scan.pdf");
    EXPECT_NE(again, dest);
    EXPECT_FALSE(fs::exists(again));
}

TEST(DownloadReservations, ConcurrentChoicesAreAllDifferent) {
    TempDir temp;
    DownloadReservations reservations;
    constexpr int threads = 4, per_thread = 25;
    std::vector<std::vector<fs::path>> chosen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i)
                chosen[t].push_back(reservations.reserve("u", [&](const TakenTest& reserved) {
                    return unique_destination(temp.path(), "same.txt", reserved,
                                              std::chrono::system_clock::now());
                }));
        });
    }
    for (auto& w : workers) w.join();
    std::set<fs::path> all;
    for (auto& list : chosen) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), std::size_t(threads * per_thread));
    EXPECT_EQ(reservations.size(), std::size_t(threads * per_thread));
}

TEST_F(Downloads, FolderFallsBackToHomeThenWorkingDirectory) {
    shell.set_downloads_dir(shell::error("no Downloads known folder"));
    start();
    EXPECT_EQ(request("a.txt"), temp.path() / "home" / "Downloads" / "a.txt");
    EXPECT_TRUE(fs::is_directory(temp.path() / "home" / "Downloads")) << "created when missing";

    shell.set_home_dir(std::nullopt);
    const fs::path cwd = temp.path() / "cwd";
    fs::create_directories(cwd);
    WorkingDirectory in(cwd);
    EXPECT_EQ(request("b.txt"), cwd / "Downloads" / "b.txt");
    EXPECT_TRUE(fs::is_directory(cwd / "Downloads"));
}

// A redirected Downloads folder on a share that is offline: the download
// fails naming it, and nothing lands in another folder the user would not
// look in.
TEST_F(Downloads, AFolderThatCannotBeHadFailsTheDownloadNamingIt) {
    std::ofstream(temp.path() / "offline") << "a file where the share's folder would be";
    const fs::path unreachable = temp.path() / "offline" / "Downloads";
    shell.set_downloads_dir(unreachable);
    start();
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::requested;
    event.url = "https://www.fotoloom.com/export";
    event.destination = "/var/tmp/report.pdf";
    event.origin = clicked_on_service();
    EXPECT_FALSE(shell.download("main", event)) << "cancelled";
    const auto shown = shell.notifications();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Fotoloom download failed");
    EXPECT_EQ(shown[0].body,
              "Could not download report.pdf: " + shell::os::path_to_utf8(unreachable) + " is not available");
    EXPECT_FALSE(fs::exists(temp.path() / "home" / "Downloads")) << "no other folder took it";
}

TEST_F(Downloads, EndAnnouncedWithExactTexts) {
    start();
    struct Shown {
        std::string title;
        std::string body;
    };
    struct Case {
        std::optional<fs::path> final_path;
        bool success;
        Shown shown;
        std::string reason = {};  // the cause the web view gave
    };
    const Case cases[] = {
        {downloads / "photo (1).jpg",
         true,
         {"Fotoloom download complete", "photo (1).jpg saved to Downloads"}},
        {std::nullopt, true, {"Fotoloom download complete", "file saved to Downloads"}},
        {downloads / "photo.jpg", false, {"Fotoloom download failed", "Could not download photo.jpg"}},
        {std::nullopt, false, {"Fotoloom download failed", "Could not download file"}},
        {downloads / "report.pdf",
         false,
         {"Fotoloom download failed", "Could not download report.pdf: the disk is full"},
         "the disk is full"},
        {fs::path("/"), false, {"Fotoloom download failed", "Could not download file"}},
#ifndef _WIN32
        // Windows names are UTF-16, always readable as UTF-8: only here can a
        // saved file's name be bytes that are not UTF-8.
        {downloads / "bad\xff.jpg", true, {"Fotoloom download complete", "file saved to Downloads"}},
#endif
        {downloads / fs::path(u8"\u00e9t\u00e9 \u65e5\u672c.jpg"),
         true,
         {"Fotoloom download complete", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.jpg saved to Downloads"}},
        // The text names Downloads even when a fallback folder was used.
        {fs::path("/home/u/elsewhere/x.zip"),
         true,
         {"Fotoloom download complete", "x.zip saved to Downloads"}},
    };
    for (const auto& c : cases) {
        const auto before = shell.notifications().size();
        EXPECT_TRUE(finish(c.final_path, c.success, "https://www.fotoloom.com/export", c.reason));
        const auto shown = shell.notifications();
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().title, c.shown.title);
        EXPECT_EQ(shown.back().body, c.shown.body);
        // A click on a success shows the file in its folder.
        EXPECT_EQ(shown.back().file, c.success && c.final_path ? *c.final_path : fs::path());
    }
}

// An advert in a frame saves nothing unasked; the service's own pages may
// save many files without a click, up to a bound per page, which is told
// once.
TEST_F(Downloads, WithoutAClickOnlyTheServiceDownloadsAndOnlyUpToTheBound) {
    start();
    auto ask = [&](DownloadOrigin origin) {
        DownloadEvent event;
        event.kind = DownloadEvent::Kind::requested;
        event.url = "https://www.fotoloom.com/download/a.txt?token=secret";
        event.destination = "/var/tmp/a.txt";
        event.origin = std::move(origin);
        return shell.download("main", event);
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ask({true, "https://ads.example.net/banner?id=1", false, 0})) << "a frame of another site";
    EXPECT_FALSE(ask({true, "", false, 0})) << "a document that hides its address";
    EXPECT_TRUE(ask({true, "https://ads.example.net/banner", true, 0})) << "after a click, as in a browser";
    for (std::size_t i = 0; i < automatic_downloads_per_page; ++i)
        EXPECT_TRUE(ask({true, "https://www.fotoloom.com/albums", false, 0})) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(ask({true, "https://www.fotoloom.com/albums", false, 0})) << "past the bound";
    EXPECT_TRUE(ask(clicked_on_service())) << "a click still downloads";
    EXPECT_TRUE(ask({true, "https://www.fotoloom.com/albums", false, 1})) << "the next page starts afresh";
    EXPECT_TRUE(ask({})) << "an engine that does not tell: as it comes";
    const std::string log = ::testing::internal::GetCapturedStderr();

    const auto shown = shell.notifications();
    ASSERT_EQ(shown.size(), 1u) << "the bound told once";
    EXPECT_EQ(shown[0].title, "Fotoloom downloads refused");
    EXPECT_EQ(shown[0].body,
              "The page started more than 30 downloads without a click; the others were refused");
    std::size_t lines = 0;
    for (std::size_t at = log.find("[shell] downloads refused"); at != std::string::npos;
         at = log.find("[shell] downloads refused", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("[shell] download refused: https://ads.example.net/banner started it without a click"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << "no query in the log";
    EXPECT_EQ(log.find("id=1"), std::string::npos) << "no query in the log";
}

TEST_F(Downloads, NotificationFailureIsSwallowed) {
    start();
    shell.fail_notifications(true);
    EXPECT_TRUE(finish(downloads / "a.txt", true));
    EXPECT_TRUE(shell.notifications().empty());
}

}  // namespace
}  // namespace fotoloom::testing
