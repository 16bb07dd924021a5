// Desktop services of the Win32 backend: the Run key, the known folders, the
// message box and the opener's allow-list.

#include <gtest/gtest.h>
#include <shlobj.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "loop_fixture.hpp"
#include "win32.text.hpp"

namespace shell::win32 {
namespace {

using test::eventually;

// Windows runs the command line in each value of this key when the user logs in.
constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The size is passed in bytes, here 4096 for 2048 characters. A missing value, one of another type
// and one too long for the buffer all come back as no value.
std::optional<std::wstring> run_value(const std::wstring& name) {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

// The shell allocates the string, so it is copied into the path before CoTaskMemFree releases it.
// The release is needed after a failure too and accepts null; the result is then an empty path.
std::filesystem::path known(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::filesystem::path out = path ? path : L"";
    CoTaskMemFree(path);
    return out;
}

// The configuration's product name is also the name of the registry value, which lets the test
// read the entry back directly and not only through the backend.
TEST(StartAtLogin, RunValueHoldsTheQuotedProgramAndIsRemoved) {
    test::Loop loop(test::test_config("Fotoloom Run Test"));
    Backend& backend = loop.backend();
    // This also clears an entry left by an earlier run, which would make the next expectation
    // fail.
    ASSERT_TRUE(backend.autostart_disable().ok()) << "no entry is not an error";
    EXPECT_FALSE(backend.autostart_enabled());

    ASSERT_TRUE(backend.autostart_enable({}).ok());
    EXPECT_TRUE(backend.autostart_enabled());
    const std::wstring program = backend.executable_path().wstring();
    EXPECT_EQ(run_value(L"Fotoloom Run Test"), L"\"" + program + L"\"");

    ASSERT_TRUE(backend.autostart_enable({"--start-minimised", "two words", "a\"b"}).ok());
    // Only arguments that need quotes get them: --start-minimised stays bare, the one with a space
    // is wrapped, and a"b becomes "a\"b" with its inner quote escaped. The program is quoted in
    // either case, since its path may contain spaces.
    EXPECT_EQ(run_value(L"Fotoloom Run Test"),
              L"\"" + program + L"\" --start-minimised \"two words\" \"a\\\"b\"")
        << "replaced whole";

    ASSERT_TRUE(backend.autostart_disable().ok());
    EXPECT_FALSE(backend.autostart_enabled());
    EXPECT_FALSE(run_value(L"Fotoloom Run Test"));
}

TEST(Folders, AreTheKnownFoldersWithTheProfileAsHome) {
    test::Loop loop(test::test_config("Folders"));
    Backend& backend = loop.backend();
    // The identifier is passed as UTF-8, where the bytes C3 A9 are one é. The folder must carry
    // that single character; a conversion through the ANSI code page could yield two.
    auto data = backend.app_data_dir("io.github.fotoloom.\xC3\xA9");
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, known(FOLDERID_LocalAppData) / L"io.github.fotoloom.\u00e9")
        << "the local folder: a roaming one may be a share that is offline at login";
    auto downloads = backend.downloads_dir();
    ASSERT_TRUE(downloads.ok()) << downloads.error();
    EXPECT_EQ(*downloads, known(FOLDERID_Downloads));
    EXPECT_FALSE(downloads->empty());

    wchar_t profile[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH), 0u);
    EXPECT_EQ(backend.home_dir(), std::filesystem::path(profile));
    // Holds only while the test program is built under this name.
    EXPECT_EQ(backend.executable_path().filename(), L"win32_backend_test.exe");
}

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text.
std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is closed at the end of the statement, so the content is on disk before the
// next line runs.
void write_all(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What an earlier version kept in the roaming folder comes along, unless the
// local folder already has its own.
TEST(Folders, TheRoamingFoldersDataMovesToTheLocalOne) {
    namespace fs = std::filesystem;
    // Both paths must be the ones a loop started with test_config("Adopt") works with, otherwise
    // it would not see the files.
    const fs::path roaming = known(FOLDERID_RoamingAppData) / L"io.github.fotoloom.tests.Adopt";
    const fs::path local = known(FOLDERID_LocalAppData) / L"io.github.fotoloom.tests.Adopt";
    // Remains of an earlier run would change the outcome: a settings.json already in the local
    // folder would keep the roaming one from moving.
    fs::remove_all(roaming);
    fs::remove_all(local);
    fs::create_directories(roaming);
    fs::create_directories(local);
    // This sets up both cases at once: settings.json exists only in the roaming folder and should
    // move, while cookies.json exists in both, so each copy should stay where it is.
    write_all(roaming / L"settings.json", "roaming settings");
    write_all(roaming / L"cookies.json", "roaming cookies");
    write_all(local / L"cookies.json", "local cookies");
    {
        // The files move while the loop starts up, so they are checked right after its
        // construction, with no further call.
        test::Loop loop(test::test_config("Adopt"));
        EXPECT_EQ(read_all(local / L"settings.json"), "roaming settings");
        EXPECT_EQ(read_all(local / L"cookies.json"), "local cookies") << "the local one is newer";
        EXPECT_FALSE(fs::exists(roaming / L"settings.json"));
        EXPECT_EQ(read_all(roaming / L"cookies.json"), "roaming cookies") << "left where it was";
    }
    // With the last file gone the roaming folder is empty, and a second start should remove it.
    // The first loop has ended with its block, so the two never run together.
    fs::remove(roaming / L"cookies.json");
    { test::Loop again(test::test_config("Adopt")); }
    EXPECT_FALSE(fs::exists(roaming)) << "an empty roaming folder goes";
    fs::remove_all(local);
}

// Removes `folder` and all in it, also what the shell made read-only (a
// known folder it creates is marked so).
void remove_tree(const std::filesystem::path& folder) {
    // Windows refuses to delete a read-only file, so the attributes are reset entry by entry
    // before the removal. Errors go into ec and do not throw; a folder that does not exist ends
    // the walk at once, so SetUp() can call this on a first run.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
    std::filesystem::remove_all(folder, ec);
}

// The Downloads folder redirected (by policy, or by the user in its
// properties) to where it does not exist yet, or cannot be had.
class RedirectedDownloads : public ::testing::Test {
protected:
    static constexpr const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const wchar_t* value = L"{374DE290-123F-4565-9164-39C4925E467B}";
    void SetUp() override {
        wchar_t old[2048];
        DWORD size = sizeof old;
        // RRF_NOEXPAND returns the text as stored, for example %USERPROFILE%\Downloads. Expanded,
        // the restored setting would hold a fixed path instead of the variable.
        if (RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                         nullptr, old, &size) == ERROR_SUCCESS)
            previous_ = old;
        scratch_ = std::filesystem::temp_directory_path() / L"fotoloom-redirected";
        remove_tree(scratch_);
        std::filesystem::create_directories(scratch_);
    }
    // The tests change the real setting of the user who runs them. GoogleTest calls this after a
    // failed assertion too, so the old value is put back, or the value deleted if there was none
    // before.
    void TearDown() override {
        if (previous_)
            redirect(*previous_);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value);
        remove_tree(scratch_);
    }
    void redirect(const std::wstring& to) {
        // The registry wants the size in bytes with the terminating null: a path of 10 characters
        // takes (10 + 1) * 2 = 22 bytes.
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_EXPAND_SZ, to.c_str(),
                                  DWORD((to.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    std::filesystem::path scratch_;
    std::optional<std::wstring> previous_;
};

TEST_F(RedirectedDownloads, AMissingFolderIsCreated) {
    // Deliberately not created here, since the backend has to do that. The redirection is written
    // before the loop starts, so no folder looked up earlier can be in play.
    const auto target = scratch_ / L"Redirected Downloads";
    redirect(target.wstring());
    test::Loop loop(test::test_config("Downloads"));
    auto downloads = loop.backend().downloads_dir();
    ASSERT_TRUE(downloads.ok()) << downloads.error();
    EXPECT_EQ(*downloads, target);
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

TEST_F(RedirectedDownloads, AFolderThatCannotBeHadIsStillGivenByItsName) {
    // A plain file cannot have children, so creating "offline\Downloads" fails every time, without
    // needing a real network share.
    write_all(scratch_ / L"offline", "a file where the share's folder would be");
    const auto target = scratch_ / L"offline" / L"Downloads";
    redirect(target.wstring());
    test::Loop loop(test::test_config("Downloads"));
    auto downloads = loop.backend().downloads_dir();
    ASSERT_TRUE(downloads.ok()) << downloads.error();
    EXPECT_EQ(*downloads, target) << "not the profile's Downloads in its place";
}

TEST(InformationBox, ShowsTitleTextAndInformationIconWithoutStoppingTheLoop) {
    test::Loop loop(test::test_config("MessageBox"));
    const std::string title = "Fotoloom \xE2\x80\x94 Up to Date";
    const std::string text = "You're running the latest version (1.0.2).";
    // The box is opened on the main thread while the test thread goes on. The lambda refers to
    // title and text, which live until the test ends.
    ASSERT_TRUE(
        loop.backend().dispatch([&] { loop.backend().message_box(title, text, BoxKind::information); }));

    HWND box = nullptr;
    // #32770 is the window class of standard dialogs. The box appears some time after dispatch()
    // returns, hence the polling.
    ASSERT_TRUE(eventually([&] { return (box = test::find_window(L"#32770", widen(title))) != nullptr; }))
        << "the box is found by its title";
    wchar_t shown[256] = {};
    GetDlgItemTextW(box, 0xFFFF, shown, 256);  // the box's text control
    EXPECT_EQ(narrow(shown), text);
    EXPECT_TRUE(GetDlgItem(box, IDOK)) << "one OK button";
    EXPECT_FALSE(GetDlgItem(box, IDCANCEL));

    // Atomic because the main thread sets it and the test thread reads it.
    std::atomic<bool> ran{false};
    EXPECT_TRUE(loop.on_main([&] { ran = true; })) << "the main thread's work runs while the box is open";
    EXPECT_TRUE(ran);

    // Posting IDOK has the effect of a click on the button, without needing the focus or the
    // mouse.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(box); })) << "closed";
}

// The progress of an update that then fails: the failure takes the progress
// box's place, with the error icon.
TEST(MessageBoxes, ALaterBoxTakesThePlaceOfOneStillOpen) {
    test::Loop loop(test::test_config("MessageBoxes"));
    const std::wstring progress = L"Fotoloom \u2014 Update Available";
    const std::wstring failed = L"Fotoloom \u2014 Update Failed";
    ASSERT_TRUE(loop.backend().dispatch([&] {
        loop.backend().message_box(narrow(progress), "Downloading and installing\u2026",
                                   BoxKind::information);
    }));
    HWND first = nullptr;
    // The first box has to be on screen before the second is requested, otherwise there would be
    // nothing to replace.
    ASSERT_TRUE(eventually([&] { return (first = test::find_window(L"#32770", progress)) != nullptr; }));
    ASSERT_TRUE(loop.backend().dispatch([&] {
        loop.backend().message_box(narrow(failed), "Could not install the update.", BoxKind::error);
    }));

    HWND second = nullptr;
    ASSERT_TRUE(eventually([&] { return (second = test::find_window(L"#32770", failed)) != nullptr; }));
    // Being hidden is enough at this point; that the first window is really destroyed is checked
    // at the end, once the second is closed.
    EXPECT_TRUE(eventually([&] { return !IsWindowVisible(first); })) << "the progress box is closed";
    HICON icon = nullptr;  // the box's icon control
    // The callback captures nothing, so that it converts to the plain function pointer Windows
    // expects, and gets the address of icon through the LPARAM. TRUE goes on to the next child and
    // FALSE stops at the first icon control. If none is found, icon stays null and the comparison
    // below fails.
    EnumChildWindows(
        second,
        [](HWND child, LPARAM found) -> BOOL {
            // The style also holds general window bits such as WS_CHILD, so the control's type is
            // masked out before it is compared.
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) return TRUE;
            *reinterpret_cast<HICON*>(found) =
                reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
            return FALSE;
        },
        LPARAM(&icon));
    // System icons are shared, so loading the same one again gives the same handle and comparing
    // handles is enough.
    EXPECT_EQ(icon, LoadIconW(nullptr, IDI_ERROR)) << "the error icon";

    PostMessageW(second, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(second) && !IsWindow(first); })) << "both gone";
}

// What the update hand-over relies on to keep the client whole: a program
// Windows will not start is an error, not a start.
TEST(Launch, AProgramWindowsWillNotStartIsAnError) {
    test::Loop loop(test::test_config("Launch"));
    const auto dir = std::filesystem::temp_directory_path() / L"fotoloom-launch-test";
    std::filesystem::create_directories(dir);
    const auto invalid = dir / L"installer.exe";
    std::ofstream(invalid, std::ios::binary) << "MZ but no program";
    // Two kinds of failure are covered: a file that begins like a program but is not one, and a
    // path where no file exists.
    for (const auto& program : {invalid, dir / L"quarantined.exe"}) {
        auto r = loop.backend().launch(program, {"/S"});
        ASSERT_FALSE(r.ok()) << utf8_of(program);
        // The message has to name the program first; the reason after the colon comes from the
        // system and is not compared.
        EXPECT_TRUE(r.error().starts_with(utf8_of(program) + ": ")) << r.error();
    }
}

// The list mixes a file address, local and share paths, a bare program name and schemes other than
// web ones. Looking for a colon would not tell them apart, since "C:\windows" has one as well.
TEST(Opener, RefusesEverythingButWebMailAndTelephoneAddresses) {
    test::Loop loop(test::test_config("Opener"));
    // Allowed addresses would start the desktop's browser; only refusals are
    // tried here. Each of these could run a program through ShellExecuteW.
    for (std::string url :
         {"file:///C:/windows/system32/notepad.exe", "C:\\windows\\system32\\notepad.exe", "notepad.exe",
          "\\\\server\\share\\run.bat", "ms-settings:privacy", "javascript:alert(1)", "shell:startup", ""}) {
        auto r = loop.backend().open_url(url);
        EXPECT_FALSE(r.ok()) << url;
    }
}

}  // namespace
}  // namespace shell::win32
