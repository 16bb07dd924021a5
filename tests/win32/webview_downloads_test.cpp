// Downloads through the adapter: each placed where the handler says under a
// name it owns alone, announced exactly once when it is final, never
// overwriting a file, and leaving no partial file behind.

#include <fstream>
#include <set>
#include <sstream>

#include "webview_fixture.hpp"

namespace shell::win32::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string, which then differs from the content expected.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes the stand-in writes for download `id`: its id over and over.
std::string content_of(const std::string& id, std::size_t size) {
    // For "d1" and 5 this gives "d1d1d". The id must not be empty when size is above 0, as the
    // index is taken modulo its length. Different ids give different bytes, which shows whose data
    // a file holds.
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out.push_back(id[i % id.size()]);
    return out;
}

class DownloadsTest : public WebViewTest {
protected:
    // The base class has already set profile, and the folder is placed beside it, not inside.
    // Leftovers of an earlier run are removed first, because an old a.txt would push a download on
    // to "a (1).txt".
    DownloadsTest() {
        folder = profile.parent_path() / (profile.filename().wstring() + L"-downloads");
        std::error_code ec;
        fs::remove_all(folder, ec);
        fs::create_directories(folder);
    }

    // Like the application's handler: the proposed name in `folder`, with
    // " (n)" before the extension while the name is taken.
    void open_with_handler() {
        auto o = options();
        // Called for two kinds of event: a finished one is only recorded, any other is asked for a
        // destination. Capturing this means accept is read at the time of the call, not when the
        // handler is installed.
        o.on_download = [this](DownloadEvent& event) {
            if (event.kind == DownloadEvent::Kind::finished) {
                std::lock_guard lock(host.mutex);
                finished.push_back(std::string(event.success ? "ok " : "failed ") +
                                   (event.final_path ? utf8_of(event.final_path->filename()) : "-"));
                return true;
            }
            const fs::path name = event.destination.filename();
            fs::path candidate = folder / name;
            // Looks only at what is on disk, so a name claimed without a file would seem free
            // here. With a.txt present the first candidate tried is "a (1).txt", then "a (2).txt".
            for (int n = 1; fs::exists(candidate); ++n)
                candidate = folder / (name.stem().wstring() + L" (" + std::to_wstring(n) + L")" +
                                      name.extension().wstring());
            event.destination = candidate;
            return accept;
        };
        open(o);
        ASSERT_TRUE(ready());
    }

    // The empty turn of the loop comes before the lock: waiting for the loop with the mutex held
    // would block for ever if a finished event needed the same mutex.
    std::vector<std::string> announced() {
        on_main([] {});
        std::lock_guard lock(host.mutex);
        return finished;
    }

    // A set, because directory order is unspecified. Entries of any name are included, so a
    // partial file left under another name shows up as well.
    std::set<std::string> files() {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(folder)) out.insert(utf8_of(e.path().filename()));
        return out;
    }

    // A stand-in command that must succeed.
    void step(const std::string& command) {
        const std::string reply = standin(command);
        ASSERT_FALSE(reply.starts_with("error")) << command << ": " << reply;
    }

    fs::path folder;
    bool accept = true;
    std::vector<std::string> finished;
};

TEST_F(DownloadsTest, CompletedIsSavedWhereTheHandlerSaidAndAnnouncedOnce) {
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    step("download-progress d1 40");
    EXPECT_TRUE(announced().empty()) << "nothing announced while it goes on";
    step("download-complete d1");
    // Comparing the whole vector also proves the count: a second announcement would make it two
    // entries long.
    EXPECT_EQ(announced(), std::vector<std::string>{"ok a.txt"});
    EXPECT_EQ(read(folder / L"a.txt"), content_of("d1", 100));
    EXPECT_EQ(log("download-starting d1"),
              std::vector<std::string>{"download-starting d1 path=" + utf8_of(folder / L"a.txt") +
                                       " cancel=0 handled=1"})
        << "placed where the handler said, without the runtime's own download UI";
}

TEST_F(DownloadsTest, RefusedByTheHandlerIsCancelledWithoutAFile) {
    // Set before the handler can be called; it makes the handler return false for the proposed
    // download.
    accept = false;
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    on_main([] {});
    EXPECT_FALSE(log("download-starting d1").empty());
    EXPECT_NE(log("download-starting d1").front().find("cancel=1"), std::string::npos);
    EXPECT_TRUE(files().empty());
}

TEST_F(DownloadsTest, NameAlreadyTakenGetsTheNextNumberAndTheFileStays) {
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the download asks for its name.
    std::ofstream(folder / L"a.txt") << "mine";
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 50");
    step("download-complete d1");
    EXPECT_EQ(announced(), std::vector<std::string>{"ok a (1).txt"});
    EXPECT_EQ(read(folder / L"a.txt"), "mine");
    EXPECT_EQ(read(folder / L"a (1).txt"), content_of("d1", 50));
}

TEST_F(DownloadsTest, TwoAtOnceWithTheSameNameEachGetAFileOfTheirOwn) {
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 60");
    step("download d2 https://www.fotoloom.test/other/a.txt a.txt 80");
    step("download-progress d1 10");
    step("download-progress d2 10");
    // Finished in the reverse of the starting order, so a name handed out on completion instead of
    // at the start would swap the two contents checked below.
    step("download-complete d2");
    step("download-complete d1");
    auto got = announced();
    // The order of the two announcements is left open. A space sorts before a dot, which puts "a
    // (1).txt" first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"ok a (1).txt", "ok a.txt"}));
    EXPECT_EQ(files(), (std::set<std::string>{"a (1).txt", "a.txt"}));
    EXPECT_EQ(read(folder / L"a.txt"), content_of("d1", 60));
    EXPECT_EQ(read(folder / L"a (1).txt"), content_of("d2", 80));
}

// How a download ends, and what is announced and left in the folder.
struct Ending {
    const char* name;
    std::vector<std::string> steps;  // after 40 bytes of "d1"
    std::vector<std::string> announced;
    std::set<std::string> files;
};

class DownloadEndings : public DownloadsTest, public ::testing::WithParamInterface<Ending> {};

// An interruption without "final" can be resumed, except user-canceled, which ends the download by
// itself. Failed endings still announce the name a.txt, so the event must carry its final path
// although no file remains.
const Ending endings[] = {
    {"CancelledInTheBrowser", {"download-interrupt d1 user-canceled"}, {"failed a.txt"}, {}},
    {"InterruptedAndFinal", {"download-interrupt d1 server-forbidden final"}, {"failed a.txt"}, {}},
    {"InterruptedForGoodByTheNetwork", {"download-interrupt d1 network-failed final"}, {"failed a.txt"}, {}},
    {"InterruptedResumableThenCompleted",
     {"download-interrupt d1 network-failed", "download-resume d1", "download-complete d1"},
     {"ok a.txt"},
     {"a.txt"}},
    {"RestartedFromTheStartThenCompleted",
     {"download-interrupt d1 server-no-range", "download-resume d1", "download-complete d1"},
     {"ok a.txt"},
     {"a.txt"}},
};

TEST_P(DownloadEndings, AnnouncedOnceWhenFinalWithNoPartialFileLeft) {
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    step("download-progress d1 40");
    for (auto& s : GetParam().steps) step(s);
    EXPECT_EQ(announced(), GetParam().announced);
    EXPECT_EQ(files(), GetParam().files);
    // Only the rows that end well leave a file to read. The full 100 bytes are compared, so a
    // restart that added to the 40 bytes already there would fail.
    if (GetParam().files.count("a.txt")) {
        EXPECT_EQ(read(folder / L"a.txt"), content_of("d1", 100));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, DownloadEndings, ::testing::ValuesIn(endings),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(DownloadsTest, ANameStaysClaimedWhileItsDownloadIsInterrupted) {
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 60");
    // Not final, so d1 can still be resumed and must keep its name while d2 asks for the same one.
    step("download-interrupt d1 network-disconnected");
    step("download d2 https://www.fotoloom.test/other/a.txt a.txt 80");
    step("download-complete d2");
    step("download-resume d1");
    step("download-complete d1");
    EXPECT_EQ(files(), (std::set<std::string>{"a (1).txt", "a.txt"}));
    // Which of the two names each download got is left open. Two files with the same bytes would
    // collapse into one entry and fail, so both contents must be there, whole and unmixed.
    std::set<std::string> contents;
    for (auto& name : files()) contents.insert(read(folder / widen(name)));
    EXPECT_EQ(contents, (std::set<std::string>{content_of("d1", 60), content_of("d2", 80)}));
}

}  // namespace
}  // namespace shell::win32::test
