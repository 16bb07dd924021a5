// Downloads through the adapter: each placed where the handler says under a
// name it owns alone, announced exactly once when it is final, never
// overwriting a file, and leaving no partial file behind: not when the
// network is cut, not when WebView2 falls silent, not when the view closes.

#include <fstream>
#include <set>
#include <sstream>

#include "webview_fixture.hpp"
#include "win32.content.hpp"
#include "win32.web_mark.hpp"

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
    DownloadHandler handler() {
        return [this](DownloadEvent& event) {
            if (event.kind == DownloadEvent::Kind::finished) {
                std::lock_guard lock(host.mutex);
                finished.push_back(std::string(event.success ? "ok " : "failed ") +
                                   (event.final_path ? utf8_of(event.final_path->filename()) : "-"));
                reasons.push_back(event.reason);
                return true;
            }
            {
                std::lock_guard lock(host.mutex);
                origins.push_back(event.origin);
            }
            const fs::path name = event.destination.filename();
            fs::path candidate = folder / name;
            for (int n = 1; fs::exists(candidate); ++n)
                candidate = folder / (name.stem().wstring() + L" (" + std::to_wstring(n) + L")" +
                                      name.extension().wstring());
            event.destination = candidate;
            return accept;
        };
    }

    void open_with_handler() {
        auto o = options();
        o.on_download = handler();
        open(o);
        ASSERT_TRUE(ready());
    }

    // The web view alone in a window of its own, waiting on downloads as
    // long as `bounds` say, so that a bound of minutes passes in seconds.
    void open_with_bounds(DownloadBounds bounds) {
        auto o = options();
        o.on_download = handler();
        on_main([&] {
            parent = CreateWindowExW(0, L"STATIC", widen(title).c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                     nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
            ContentSettings settings{o, false, "Fotoloom",
                                     [this](std::chrono::milliseconds delay, std::function<void()> work) {
                                         (void)backend->dispatch_after(delay, std::move(work));
                                     },
                                     bounds};
            auto made = make_web_content(parent, std::move(settings), ContentEvents{});
            ASSERT_TRUE(made.ok()) << made.error();
            content = std::move(made).value();
        });
        ASSERT_TRUE(ready());
    }

    ~DownloadsTest() override {
        on_main([&] {
            if (content) content->close();
            content.reset();
            if (parent) DestroyWindow(parent);
        });
    }

    // The view closes, as it does when the program quits or updates.
    void close_view() {
        on_main([&] {
            if (content) content->close();
            if (window) (void)window->destroy();
        });
    }

    bool announced_as(const std::vector<std::string>& expected) {
        return eventually([&] { return announced() == expected; }, std::chrono::seconds(30));
    }

    // The empty turn of the loop comes before the lock: waiting for the loop with the mutex held
    // would block for ever if a finished event needed the same mutex.
    std::vector<std::string> announced() {
        on_main([] {});
        std::lock_guard lock(host.mutex);
        return finished;
    }

    // The folder's files. Wine keeps a file's streams ("a.txt:Zone.Identifier")
    // as entries beside it, which Windows never lists; no file name has a ':'.
    std::set<std::string> files() {
        std::set<std::string> out;
        for (auto& e : fs::directory_iterator(folder)) {
            const std::string name = utf8_of(e.path().filename());
            if (name.find(':') == std::string::npos) out.insert(name);
        }
        return out;
    }

    // A stand-in command that must succeed.
    void step(const std::string& command) {
        const std::string reply = standin(command);
        ASSERT_FALSE(reply.starts_with("error")) << command << ": " << reply;
    }

    // A step "await <prefix>" waits for that line in the stand-in's log;
    // "retry <command>" repeats the command until it succeeds.
    void steps(const std::vector<std::string>& list) {
        for (auto& s : list) {
            if (s.starts_with("await ")) {
                ASSERT_TRUE(logged(s.substr(6), std::chrono::seconds(30))) << s;
            } else if (s.starts_with("retry ")) {
                ASSERT_TRUE(eventually([&] { return !standin(s.substr(6)).starts_with("error"); },
                                       std::chrono::seconds(30)))
                    << s;
            } else {
                step(s);
            }
        }
    }

    fs::path folder;
    bool accept = true;
    std::vector<DownloadOrigin> origins;
    std::vector<std::string> finished;
    std::vector<std::string> reasons;  // of each finished download, in order
    HWND parent = nullptr;
    std::unique_ptr<WebContent> content;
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

// Browsers mark what they save as from the Internet, so that SmartScreen and
// Protected View look at it before it runs or opens; the adapter places the
// file itself and marks it before the application announces it.
TEST_F(DownloadsTest, ACompletedDownloadCarriesTheMarkOfTheWeb) {
    open_with_handler();
    step("download d1 https://user:pw@www.fotoloom.test/files/a.txt?token=secret#x a.txt 100");
    step("download-complete d1");
    ASSERT_EQ(announced(), std::vector<std::string>{"ok a.txt"});
    const std::string mark = read(fs::path(folder / L"a.txt").wstring() + L":Zone.Identifier");
    EXPECT_EQ(mark, "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=" + std::string(home) +
                        "\r\nHostUrl=https://www.fotoloom.test/files/a.txt\r\n");
    EXPECT_EQ(read(folder / L"a.txt"), content_of("d1", 100)) << "the file itself untouched";
}

TEST(WebMark, KeepsNoQueryFragmentUserOrPassword) {
    EXPECT_EQ(web_mark_text("https://a.example/p?q=1#f", "https://me:pw@b.example:8443/f.zip?t=2"),
              "[ZoneTransfer]\r\nZoneId=3\r\nReferrerUrl=https://a.example/p\r\n"
              "HostUrl=https://b.example:8443/f.zip\r\n");
    EXPECT_EQ(web_mark_text("", "blob:https://b.example/1f0e"),
              "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=blob:https://b.example/1f0e\r\n");
}

// WebView2 tells neither a download's frame nor its gesture. A file that a
// navigation of the main frame turned into comes from the page it left,
// with that navigation's IsUserInitiated; any other download is judged by
// its own address, without a gesture. Only a navigation the user started
// brings up another page.
TEST_F(DownloadsTest, WhoStartedADownloadIsWhatWebView2Tells) {
    open_with_handler();
    struct Case {
        std::vector<std::string> steps;
        std::string initiator;
        bool user_gesture;
        int new_pages;
    };
    const Case cases[] = {
        {{"download d1 https://ads.example.net/f/a.txt a.txt 10"},
         "https://ads.example.net/f/a.txt",
         false,
         0},
        {{"download-link https://www.fotoloom.test/b.zip b.zip before",
          "load https://www.fotoloom.test/b.zip user"},
         home,
         true,
         1},
        {{"download-link https://www.fotoloom.test/c.zip c.zip after",
          "load https://www.fotoloom.test/c.zip script"},
         home,
         false,
         0},
    };
    std::uint64_t page = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps.back());
        const auto before = [&] {
            std::lock_guard lock(host.mutex);
            return origins.size();
        }();
        for (const auto& command : c.steps) step(command);
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(host.mutex);
            return origins.size() > before;
        }));
        std::lock_guard lock(host.mutex);
        const DownloadOrigin& o = origins.back();
        EXPECT_TRUE(o.told);
        EXPECT_EQ(o.initiator, c.initiator);
        EXPECT_EQ(o.user_gesture, c.user_gesture);
        if (before > 0) {
            EXPECT_EQ(o.page, page + std::uint64_t(c.new_pages));
        }
        page = o.page;
    }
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

const Ending endings[] = {
    {"CancelledInTheBrowser", {"download-interrupt d1 user-canceled"}, {"failed a.txt"}, {}},
    {"InterruptedAndFinal", {"download-interrupt d1 server-forbidden final"}, {"failed a.txt"}, {}},
    {"InterruptedForGoodByTheNetwork", {"download-interrupt d1 network-failed final"}, {"failed a.txt"}, {}},
    // WebView2 leaves this one to the host ("User can retry the download
    // manually"): the adapter resumes it.
    {"CutByTheNetworkResumedByTheAdapterThenCompleted",
     {"download-interrupt d1 network-failed", "await download-resumed-by-host d1", "download-complete d1"},
     {"ok a.txt"},
     {"a.txt"}},
    {"CutByTheNetworkWhileItWasDownThenCompleted",
     {"network down", "download-interrupt d1 network-disconnected", "await download-resumed-by-host d1",
      "await download-state d1 interrupted reason=12", "network up", "retry download-complete d1"},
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
    steps(GetParam().steps);
    EXPECT_TRUE(announced_as(GetParam().announced)) << ::testing::PrintToString(announced());
    EXPECT_EQ(files(), GetParam().files);
    if (GetParam().files.count("a.txt")) {
        EXPECT_EQ(read(folder / L"a.txt"), content_of("d1", 100));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, DownloadEndings, ::testing::ValuesIn(endings),
                         [](const auto& p) { return std::string(p.param.name); });

// A failure is told with the cause the runtime gives, in plain words: a
// full disk, a folder the user may not write, the network.
TEST_F(DownloadsTest, AFailureCarriesItsCause) {
    const struct {
        const char* interrupt;
        const char* reason;
    } cases[] = {
        {"file-no-space", "the disk is full"},
        {"file-access-denied", "access to the Downloads folder was denied"},
        {"network-failed", "the network failed"},
        {"user-canceled", ""},
    };
    open_with_handler();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interrupt);
        const std::string id = "d" + std::to_string(++n);
        step("download " + id + " https://www.fotoloom.test/files/" + id + ".txt " + id + ".txt 100");
        step("download-progress " + id + " 40");
        step("download-interrupt " + id + " " + c.interrupt + " final");
        ASSERT_TRUE(
            eventually([&] { return announced().size() == std::size_t(n); }, std::chrono::seconds(30)));
        std::lock_guard lock(host.mutex);
        EXPECT_EQ(reasons.back(), c.reason);
    }
}

TEST_F(DownloadsTest, ANameStaysClaimedWhileItsDownloadIsInterrupted) {
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 60");
    step("download-interrupt d1 network-disconnected");
    step("download d2 https://www.fotoloom.test/other/a.txt a.txt 80");
    step("download-complete d2");
    ASSERT_TRUE(logged("download-resumed-by-host d1"));
    step("download-complete d1");
    EXPECT_EQ(files(), (std::set<std::string>{"a (1).txt", "a.txt"}));
    std::set<std::string> contents;
    for (auto& name : files()) contents.insert(read(folder / widen(name)));
    EXPECT_EQ(contents, (std::set<std::string>{content_of("d1", 60), content_of("d2", 80)}));
}

TEST_F(DownloadsTest, ANetworkThatStaysDownEndsItAsFailedAndFreesTheName) {
    open_with_bounds({.check_every = std::chrono::milliseconds(200),
                      .interrupted_for = std::chrono::seconds(2),
                      .silent_for = std::chrono::minutes(5)});
    step("network down");
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    step("download-progress d1 40");
    step("download-interrupt d1 network-failed");
    ASSERT_TRUE(announced_as({"failed a.txt"}));
    EXPECT_FALSE(log("download-resumed-by-host d1").empty()) << "tried while the bound ran";
    EXPECT_TRUE(files().empty()) << "no partial file";
    step("network up");
    step("download d2 https://www.fotoloom.test/files/a.txt a.txt 50");
    step("download-complete d2");
    ASSERT_TRUE(announced_as({"failed a.txt", "ok a.txt"})) << "the name is free again";
}

// WebView2Feedback #1304, #4435: StateChanged may never come.
TEST_F(DownloadsTest, AnEndWhoseEventNeverCameIsFoundAndAnnounced) {
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    step("download-silent d1");
    step("download-complete d1");
    ASSERT_TRUE(announced_as({"ok a.txt"}));
    EXPECT_EQ(read(folder / L"a.txt"), content_of("d1", 100));
}

TEST_F(DownloadsTest, ADownloadThatNeverMovesIsGivenUpWithoutAFile) {
    open_with_bounds({.check_every = std::chrono::milliseconds(200),
                      .interrupted_for = std::chrono::seconds(60),
                      .silent_for = std::chrono::seconds(2)});
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    step("download-progress d1 30");
    ASSERT_TRUE(announced_as({"failed a.txt"}));
    EXPECT_FALSE(log("download-cancelled d1").empty());
    EXPECT_TRUE(files().empty());
}

// Quit, an update or the end of the session close the view with downloads
// still going; Close releases their handlers, so WebView2 tells no more.
TEST_F(DownloadsTest, DownloadsStillGoingWhenTheViewClosesLeaveNothingUnderTheirNames) {
    std::ofstream(folder / L"kept.txt") << "mine";
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    step("download-progress d1 40");
    step("download d2 https://www.fotoloom.test/files/b.txt b.txt 100");
    step("download-interrupt d2 network-failed");
    close_view();
    EXPECT_EQ(files(), std::set<std::string>{"kept.txt"});
    auto got = announced();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"failed a.txt", "failed b.txt"}));
}

// The browser process ends with downloads going: nothing answers for them
// any more, and the runtime's partial files (a name of its own beside the
// target, WebView2Feedback #3356) stay unless the host removes them.
TEST_F(DownloadsTest, DownloadsGoingWhenTheBrowserProcessEndsLeaveNoFileAtAll) {
    std::ofstream(folder / L"kept.txt") << "mine";
    open_with_handler();
    step("download d1 https://www.fotoloom.test/files/a.txt a.txt 100");
    step("download-progress d1 40");
    step("download d2 https://www.fotoloom.test/files/b.txt b.txt 100");
    step("download-progress d2 10");
    step("process-failed browser-exited");
    auto got = [&] {
        auto all = announced();
        std::sort(all.begin(), all.end());
        return all;
    };
    ASSERT_TRUE(eventually([&] { return got().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(got(), (std::vector<std::string>{"failed a.txt", "failed b.txt"}));
    EXPECT_EQ(files(), std::set<std::string>{"kept.txt"});
}

}  // namespace
}  // namespace shell::win32::test
