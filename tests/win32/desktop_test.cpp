// Desktop services of the Win32 backend: the Run key, the known folders, the
// message box and the opener's allow-list.

#include <gtest/gtest.h>
#include <shlobj.h>

#include <atomic>
#include <fstream>

#include "loop_fixture.hpp"
#include "win32.text.hpp"

namespace shell::win32 {
namespace {

using test::eventually;

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::wstring> run_value(const std::wstring& name) {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(value);
}

std::filesystem::path known(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::filesystem::path out = path ? path : L"";
    CoTaskMemFree(path);
    return out;
}

TEST(StartAtLogin, RunValueHoldsTheQuotedProgramAndIsRemoved) {
    test::Loop loop(test::test_config("Fotoloom Run Test"));
    Backend& backend = loop.backend();
    ASSERT_TRUE(backend.autostart_disable().ok()) << "no entry is not an error";
    EXPECT_FALSE(backend.autostart_enabled());

    ASSERT_TRUE(backend.autostart_enable({}).ok());
    EXPECT_TRUE(backend.autostart_enabled());
    const std::wstring program = backend.executable_path().wstring();
    EXPECT_EQ(run_value(L"Fotoloom Run Test"), L"\"" + program + L"\"");

    ASSERT_TRUE(backend.autostart_enable({"--start-minimised", "two words", "a\"b"}).ok());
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
    auto data = backend.app_data_dir("io.github.fotoloom.\xC3\xA9");
    ASSERT_TRUE(data.ok()) << data.error();
    EXPECT_EQ(*data, known(FOLDERID_RoamingAppData) / L"io.github.fotoloom.\u00e9");
    auto downloads = backend.downloads_dir();
    ASSERT_TRUE(downloads.ok()) << downloads.error();
    EXPECT_EQ(*downloads, known(FOLDERID_Downloads));
    EXPECT_FALSE(downloads->empty());

    wchar_t profile[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH), 0u);
    EXPECT_EQ(backend.home_dir(), std::filesystem::path(profile));
    EXPECT_EQ(backend.executable_path().filename(), L"win32_backend_test.exe");
}

TEST(InformationBox, ShowsTitleTextAndInformationIconWithoutStoppingTheLoop) {
    test::Loop loop(test::test_config("MessageBox"));
    const std::string title = "Fotoloom \xE2\x80\x94 Up to Date";
    const std::string text = "You're running the latest version (1.0.2).";
    ASSERT_TRUE(loop.backend().dispatch([&] { loop.backend().message_box(title, text); }));

    HWND box = nullptr;
    ASSERT_TRUE(eventually([&] { return (box = test::find_window(L"#32770", widen(title))) != nullptr; }))
        << "the box is found by its title";
    wchar_t shown[256] = {};
    GetDlgItemTextW(box, 0xFFFF, shown, 256);  // the box's text control
    EXPECT_EQ(narrow(shown), text);
    EXPECT_TRUE(GetDlgItem(box, IDOK)) << "one OK button";
    EXPECT_FALSE(GetDlgItem(box, IDCANCEL));

    std::atomic<bool> ran{false};
    EXPECT_TRUE(loop.on_main([&] { ran = true; })) << "the main thread's work runs while the box is open";
    EXPECT_TRUE(ran);

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(eventually([&] { return !IsWindow(box); })) << "closed";
}

// What the update hand-over relies on to keep the client whole: a program
// Windows will not start is an error, not a start.
TEST(Launch, AProgramWindowsWillNotStartIsAnError) {
    test::Loop loop(test::test_config("Launch"));
    const auto dir = std::filesystem::temp_directory_path() / L"fotoloom-launch-test";
    std::filesystem::create_directories(dir);
    const auto invalid = dir / L"installer.exe";
    std::ofstream(invalid, std::ios::binary) << "MZ but no program";
    for (const auto& program : {invalid, dir / L"quarantined.exe"}) {
        auto r = loop.backend().launch(program, {"/S"});
        ASSERT_FALSE(r.ok()) << utf8_of(program);
        EXPECT_TRUE(r.error().starts_with(utf8_of(program) + ": ")) << r.error();
    }
}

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
