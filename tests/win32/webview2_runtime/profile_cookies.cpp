/*
 * Keeps one cookie store for each data folder and carries its persistent cookies over to a text
 * file and back. The first request for a folder reads its file; from then on a timer, a clean exit
 * or a direct call to write_profiles saves the stores whose change counter has moved since the
 * last write. The stores and the timer live in one shared Writer without a lock, so calls that
 * touch it must not overlap. The timer belongs to the thread that started the writer, which must
 * run a message loop for it to fire.
 */
#include "profile_cookies.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace standin {

namespace {

namespace fs = std::filesystem;

// One line a cookie, its fields separated by tabs (which no cookie name,
// value, domain or path holds): name, value, domain, path, expires,
// secure, httponly, samesite.
constexpr const char* file_header = "# WebView2 stand-in profile: persistent cookies";
constexpr unsigned default_period_ms = 1000;

// The store is dirty when its change counter differs from written; equal counters make
// write_profile return without touching the disk.
struct KeptProfile {
    CookieStore store;
    std::wstring file;          // empty: memory only
    std::uint64_t written = 0;  // the store's changes when last written
};

// A null thread means that the writer has not been started; a zero timer means that none is armed,
// as with a period of 0.
struct Writer {
    std::map<std::wstring, KeptProfile> profiles;
    UiThread* thread = nullptr;
    UINT_PTR timer = 0;
    unsigned period_ms = default_period_ms;
};

Writer& writer() {
    // Never destroyed: the process's end writes from it.
    static auto* w = new Writer();
    return *w;
}

// The order of the fields must match parse_line, which reads them by position.
std::string line_of(const StoredCookie& c) {
    char expires[40];
    std::snprintf(expires, sizeof expires, "%.6f", c.expires);
    return c.name + "\t" + c.value + "\t" + c.domain + "\t" + c.path + "\t" + expires + "\t" +
           (c.secure ? "1" : "0") + "\t" + (c.http_only ? "1" : "0") + "\t" +
           std::to_string(int(c.same_site));
}

// An empty value still counts as a field, since two tabs in a row yield an empty string, so a
// cookie without a value keeps its eight fields. The caller skips a line that yields false, and
// one damaged line costs only that cookie.
bool parse_line(const std::string& line, StoredCookie& c) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    if (fields.size() != 8) return false;
    c.name = fields[0];
    c.value = fields[1];
    c.domain = fields[2];
    c.path = fields[3];
    c.expires = std::atof(fields[4].c_str());
    c.secure = fields[5] == "1";
    c.http_only = fields[6] == "1";
    c.same_site = SameSite(std::atoi(fields[7].c_str()));
    return !c.name.empty() && !c.domain.empty() && !c.session();
}

void read_profile(KeptProfile& profile) {
    std::ifstream in{fs::path(profile.file), std::ios::binary};
    int count = 0;
    for (std::string line; std::getline(in, line);) {
        StoredCookie c;
        if (line.starts_with('#') || !parse_line(line, c)) continue;
        // An empty result from set is what counts as stored.
        if (profile.store.set(c).empty()) ++count;
    }
    profile.store.list("");  // what expired while no process ran is gone
    // Taken after the cookies are set and the expired ones dropped, so that reading alone does not
    // make the store look changed.
    profile.written = profile.store.changes();
    Runtime::get().log("profile-read " + std::to_string(count) + " cookies");
}

// Whole or not at all: a process killed while writing leaves the last file.
void write_profile(KeptProfile& profile) {
    if (profile.file.empty() || profile.written == profile.store.changes()) return;
    std::string text = std::string(file_header) + "\n";
    for (auto& c : profile.store.list(""))
        if (!c.session()) text += line_of(c) + "\n";
    const fs::path file(profile.file);
    std::error_code ec;
    // An error here is not reported by itself: the stream below then fails to open, and the store
    // stays dirty for the next attempt.
    fs::create_directories(file.parent_path(), ec);
    fs::path tmp = file;
    tmp += L".new";
    {
        // The enclosing block closes the stream before the file is moved.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return;
    }
    // The new file lies beside the old one, so the move replaces it by a rename. The counter is
    // taken over only on success; after a failed move the next call tries again.
    if (MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
        profile.written = profile.store.changes();
}

void CALLBACK writer_tick(HWND, UINT, UINT_PTR, DWORD) { write_profiles(); }

// A timer without a window belongs to the thread that sets it, and only that thread can kill it.
// Callers therefore check here() first.
void arm_timer(Writer& w) {
    if (w.timer) KillTimer(nullptr, w.timer);
    w.timer = w.period_ms ? SetTimer(nullptr, 0, w.period_ms, writer_tick) : 0;
}

}  // namespace

std::wstring profile_cookie_file(const std::wstring& data_folder) {
    if (data_folder.empty()) return {};
    return (fs::path(data_folder) / L"EBWebView" / L"Default" / L"StandIn Cookies.txt").wstring();
}

// The reference stays valid as other folders are added, because a std::map does not move its
// entries.
CookieStore& profile_cookies(const std::wstring& data_folder) {
    auto& profiles = writer().profiles;
    auto found = profiles.find(data_folder);
    if (found != profiles.end()) return found->second.store;
    KeptProfile& profile = profiles[data_folder];
    profile.file = profile_cookie_file(data_folder);
    if (!profile.file.empty()) read_profile(profile);
    return profile.store;
}

// The store is emptied and refilled in place, so references from profile_cookies stay good. A
// folder not used yet has nothing to restart, and one kept in memory ends up empty.
void restart_profile(const std::wstring& data_folder) {
    auto& profiles = writer().profiles;
    auto found = profiles.find(data_folder);
    if (found == profiles.end()) return;
    KeptProfile& profile = found->second;
    profile.store.clear();
    Runtime::get().log("profile-restarted");
    if (!profile.file.empty()) read_profile(profile);
    profile.written = profile.store.changes();
}

void write_profiles() {
    for (auto& [folder, profile] : writer().profiles) write_profile(profile);
}

// A second call, or one from another thread, does nothing, so the exit handler is registered once.
void start_profile_writer(UiThread& thread) {
    Writer& w = writer();
    if (w.thread || !thread.here()) return;
    w.thread = &thread;
    arm_timer(w);
    // A clean exit writes what the timer has not yet written;
    // TerminateProcess runs no exit handler.
    std::atexit(write_profiles);
}

// Before the writer starts, the period is only stored, and start_profile_writer arms the timer
// with it.
void set_profile_period(unsigned milliseconds) {
    Writer& w = writer();
    w.period_ms = milliseconds;
    if (w.thread && w.thread->here()) arm_timer(w);
}

}  // namespace standin
