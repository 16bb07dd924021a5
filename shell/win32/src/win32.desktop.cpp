// Desktop services: known folders, the default handler, message boxes and
// launching programs.

#include <windows.h>
// After windows.h:
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "shell/opener.hpp"
#include "shell/os.hpp"
#include "win32.backend.hpp"
#include "win32.content.hpp"
#include "win32.text.hpp"
#include "win32.tray.hpp"

namespace shell::win32 {

namespace {

Result<std::filesystem::path> known_folder(REFKNOWNFOLDERID id, const char* name,
                                           DWORD flags = KF_FLAG_DEFAULT) {
    PWSTR path = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(id, flags, nullptr, &path);
    if (FAILED(hr) || !path) {
        CoTaskMemFree(path);
        return error(std::string(name) + ": " + hresult_text(hr));
    }
    std::filesystem::path out(path);
    CoTaskMemFree(path);
    return out;
}

// The Ex form, because it can wait until the program has really started:
// the updater ends this process right after launching the installer.
Result<void> shell_execute(const std::wstring& file, const std::wstring& parameters) {
    // Some handlers are COM objects; the calling thread may be any thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&info) != FALSE;
    const DWORD code = GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) return error(system_error_text(code));
    return success();
}

}  // namespace

// The local folder, not the roaming one: a roaming folder may be redirected
// to a share that is offline at login, and then the settings had nowhere to
// go but the working folder and the session nowhere at all.
Result<std::filesystem::path> Win32Backend::app_data_dir(const std::string& identifier) {
    return local_data_dir(identifier);
}

// Earlier versions kept the settings and the session in the roaming folder.
// Each of its files moves to the local folder unless that has its own, and
// the roaming folder goes once it is empty. A roaming folder that cannot be
// reached now is tried again at the next start.
void Win32Backend::adopt_roaming_data(const std::string& identifier) {
    namespace fs = std::filesystem;
    auto roaming = known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
    auto local = app_data_dir(identifier);
    if (!roaming || !local) return;
    const fs::path from = *roaming / path_from_utf8(identifier);
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return;
    fs::create_directories(*local, ec);
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        const fs::path target = *local / it->path().filename();
        if (fs::exists(target, entry_ec) || entry_ec) continue;
        // Copied and removed when the two folders are on different volumes.
        if (!MoveFileExW(it->path().c_str(), target.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH))
            std::fprintf(stderr, "[shell] move %s: %s\n", utf8_of(it->path()).c_str(),
                         system_error_text(GetLastError()).c_str());
    }
    fs::remove(from, ec);  // only when it is empty
}

Result<std::filesystem::path> Win32Backend::local_data_dir(const std::string& identifier) {
    auto local = known_folder(FOLDERID_LocalAppData, "LocalAppData");
    if (!local) return local.err();
    return *local / path_from_utf8(identifier);
}

// Without KF_FLAG_CREATE a folder that does not exist (a redirected one not
// made yet) fails, and the download went to the profile's "Downloads"
// instead. One that cannot be had even so (a share that is offline) is
// still given by the name it has, so that the download fails naming it.
Result<std::filesystem::path> Win32Backend::downloads_dir() {
    auto made = known_folder(FOLDERID_Downloads, "Downloads", KF_FLAG_CREATE);
    if (made) return made;
    auto named = known_folder(FOLDERID_Downloads, "Downloads", KF_FLAG_DONT_VERIFY);
    return named ? named : made;
}

// The profile folder as the environment names it; the download folder falls
// back to its "Downloads".
std::optional<std::filesystem::path> Win32Backend::home_dir() {
    auto profile = os::environment_variable("USERPROFILE");
    if (!profile || profile->empty()) return std::nullopt;
    return path_from_utf8(*profile);
}

std::filesystem::path Win32Backend::executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// ShellExecuteExW runs programs and opens local files as readily as it opens
// web pages: only the addresses the opener allows reach it.
Result<void> Win32Backend::open_url(const std::string& url) {
    if (!opener_allows(url)) return error("not opened outside the application: " + url);
    return shell_execute(widen(url), L"");
}

namespace {

// Presses OK on each dialog box of this thread whose title is one of ours.
BOOL CALLBACK close_our_box(HWND hwnd, LPARAM lparam) {
    wchar_t class_name[16] = {};
    GetClassNameW(hwnd, class_name, 16);
    if (std::wstring_view(class_name) != L"#32770") return TRUE;
    std::wstring title(GetWindowTextLengthW(hwnd) + 1, L'\0');
    title.resize(GetWindowTextW(hwnd, title.data(), int(title.size())));
    const auto& ours = *reinterpret_cast<const std::vector<std::wstring>*>(lparam);
    if (std::find(ours.begin(), ours.end(), title) != ours.end()) SendMessageW(hwnd, WM_COMMAND, IDOK, 0);
    return TRUE;
}

}  // namespace

// The box runs its own message loop, which keeps running the main thread's
// queued work and the windows' messages while it is open; a later box opens
// inside that loop. It takes the place of an earlier one still open (the
// progress of an update that then failed): the user sees one at a time.
void Win32Backend::message_box(const std::string& title, const std::string& text, BoxKind kind) {
    if (!open_boxes_.empty()) EnumThreadWindows(GetCurrentThreadId(), close_our_box, LPARAM(&open_boxes_));
    const std::wstring caption = widen(title);
    open_boxes_.push_back(caption);
    const UINT icon = kind == BoxKind::error ? MB_ICONERROR : MB_ICONINFORMATION;
    MessageBoxW(nullptr, widen(text).c_str(), caption.c_str(), MB_OK | icon);
    open_boxes_.erase(std::find(open_boxes_.rbegin(), open_boxes_.rend(), caption).base() - 1);
}

// A program of the graphical subsystem has no console: without the box a
// failed start would end without a word.
void Win32Backend::tell_start_failed(const std::string& line) {
    // The runtime's own box has told the user what to do (win32.runtime_box.cpp).
    if (!check_web_runtime()) return;
    std::string name = config_.product_name;
    if (name.empty()) name = utf8_of(executable_path().stem());
    const std::string text = name + " could not start.\n\n" + line;
    MessageBoxW(nullptr, widen(text).c_str(), widen(name).c_str(), MB_OK | MB_ICONERROR);
}

// One call opens the folder and selects the file, in a window of its own or
// in one that shows the folder already. A file that is gone opens nothing.
void reveal_in_folder(const std::filesystem::path& file) {
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.c_str());
    if (!item) {
        std::fprintf(stderr, "[shell] show %s: not found\n", utf8_of(file).c_str());
        return;
    }
    const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    ILFree(item);
    if (FAILED(hr))
        std::fprintf(stderr, "[shell] show %s: %s\n", utf8_of(file).c_str(), hresult_text(hr).c_str());
}

// The arguments are joined as they are: the caller quoted them for the
// program's own reading of its command line.
Result<void> Win32Backend::launch(const std::filesystem::path& program,
                                  const std::vector<std::string>& args) {
    std::string parameters;
    for (auto& a : args) {
        if (!parameters.empty()) parameters += ' ';
        parameters += a;
    }
    if (auto r = shell_execute(program.wstring(), widen(parameters)); !r)
        return error(utf8_of(program) + ": " + r.error());
    return success();
}

}  // namespace shell::win32
