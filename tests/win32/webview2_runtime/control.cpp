#include "control.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "args.hpp"
#include "cookies.hpp"
#include "downloads.hpp"
#include "profile.hpp"
#include "profile_cookies.hpp"
#include "view.hpp"

namespace standin {

namespace {

namespace fs = std::filesystem;

// The words of a command, and the text after the first `n` of them.
struct Words {
    explicit Words(const std::string& line) : line_(line) {
        std::istringstream in(line);
        for (std::string w; in >> w;) words_.push_back(w);
    }
    std::size_t size() const { return words_.size(); }
    // A missing word reads as an empty string, so optional arguments need no size check: w[1] ==
    // "on" is simply false. Numeric parsing of one throws instead, which run_command turns into an
    // error reply.
    const std::string& operator[](std::size_t i) const {
        static const std::string none;
        return i < words_.size() ? words_[i] : none;
    }
    std::string after(std::size_t n) const {
        std::size_t at = 0;
        for (std::size_t i = 0; i < n; ++i) {
            at = line_.find_first_not_of(' ', at);
            at = line_.find(' ', at);
            if (at == std::string::npos) return {};
        }
        at = line_.find_first_not_of(' ', at);
        return at == std::string::npos ? std::string() : line_.substr(at);
    }

private:
    std::string line_;
    std::vector<std::string> words_;
};

std::string fail(const std::string& why) { return "error: " + why; }

// Base 0 takes decimal and 0x forms alike. The parse is unsigned because failure codes have the
// top bit set: 0x80004005 would overflow a signed 32-bit long and throw. No text means success.
HRESULT hresult_of(const std::string& text) {
    return text.empty() ? S_OK : HRESULT(std::stoul(text, nullptr, 0));
}

// "network-failed" for COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED.
const char* const interrupt_reasons[] = {"none",
                                         "file-failed",
                                         "file-access-denied",
                                         "file-no-space",
                                         "file-name-too-long",
                                         "file-too-large",
                                         "file-malicious",
                                         "file-transient-error",
                                         "file-blocked-by-policy",
                                         "file-security-check-failed",
                                         "file-too-short",
                                         "file-hash-mismatch",
                                         "network-failed",
                                         "network-timeout",
                                         "network-disconnected",
                                         "network-server-down",
                                         "network-invalid-request",
                                         "server-failed",
                                         "server-no-range",
                                         "server-bad-content",
                                         "server-unauthorized",
                                         "server-certificate-problem",
                                         "server-forbidden",
                                         "server-unexpected-response",
                                         "server-content-length-mismatch",
                                         "server-cross-origin-redirect",
                                         "user-canceled",
                                         "user-shutdown",
                                         "user-paused",
                                         "download-process-crashed"};

// The position of a name is its COREWEBVIEW2_PROCESS_FAILED_KIND value, as "render-unresponsive"
// is 2, so the order must follow that enumeration.
const char* const failure_kinds[] = {
    "browser-exited",        "render-exited", "render-unresponsive", "frame-render-exited", "utility-exited",
    "sandbox-helper-exited", "gpu-exited",    "ppapi-plugin-exited", "ppapi-broker-exited", "unknown-exited"};

// Gives the enumeration value of a name by its position: "network-failed" is entry 12 of
// interrupt_reasons. Callers cast the result directly, and take -1 as an unknown name.
template <std::size_t N>
int index_of(const char* const (&names)[N], const std::string& name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i]) return int(i);
    // A plain number passes through unchanged, even one past the end of the table, so a test can
    // send a value that has no name here.
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) return std::stoi(name);
    return -1;
}

// Null both before a controller exists and after the newest one closed. The pointer is borrowed
// from the controller, so each command and timer tick asks again instead of keeping it.
View* current_view() {
    Controller* c = Runtime::get().current();
    return c && !c->closed() ? &c->view() : nullptr;
}

// Every line ends in a newline, the last one too, and an empty list gives an empty reply.
std::string join(const std::vector<std::string>& lines) {
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

// Unlike current_view, this still reports a closed controller, with closed=1. "visible" is the
// controller's own setting, while "shown" asks Windows, which also requires the parent windows to
// be visible.
std::string state() {
    Controller* c = Runtime::get().current();
    const std::string event = "in-event=" + Runtime::get().in_event();
    if (!c) return "no-controller " + event;
    const RECT& b = c->bounds();
    // GetFocus sees only the calling thread's focus, so "focused" is meaningful only when the
    // command runs on the controller's UI thread.
    HWND focus = GetFocus();
    return std::string("visible=") + (c->visible() ? "1" : "0") +
           " shown=" + (c->window() && IsWindowVisible(c->window()) ? "1" : "0") +
           " bounds=" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) +
           "," + std::to_string(b.bottom) + " focused=" + (focus && focus == c->window() ? "1" : "0") +
           " closed=" + (c->closed() ? "1" : "0") + " source=" + c->view().source() + " " + event;
}

// Completes the oldest held creation of one kind.
std::string complete_held(std::deque<std::function<void(HRESULT)>>& held, const std::string& hr) {
    if (held.empty()) return fail("nothing held");
    // Taken out of the queue before it is called: the completion runs the caller's handler, which
    // may start another creation and so change the queue.
    auto complete = std::move(held.front());
    held.pop_front();
    complete(hresult_of(hr));
    return "ok";
}

// --- the page changing a cookie on a timer ---------------------------------

struct Churn {
    // The id SetTimer returned, or 0 when no timer was started or churn-stop ended it. There is
    // one Churn for the process, so a new churn or rotate replaces the running one.
    UINT_PTR timer = 0;
    std::string url, header;
    // The number used last; a tick adds one before it writes the cookie.
    int n = 0;
    bool requests = false;  // each change is the response to a request
};
Churn churn;

// Without an open view a tick does nothing and the count stands still, but the timer goes on and
// works again once there is a view.
void CALLBACK churn_tick(HWND, UINT, UINT_PTR, DWORD) {
    View* view = current_view();
    if (!view) return;
    // Logged before the cookie changes: the request carries the cookies from before its own
    // response.
    if (churn.requests)
        Runtime::get().log("request " + churn.url + " cookies=" + view->cookies().header(churn.url));
    std::string header = churn.header;
    // Only the first {n} is replaced, and the count advances only when the header has one. A
    // header without it sets the same cookie on each tick.
    const auto at = header.find("{n}");
    if (at != std::string::npos) header.replace(at, 3, std::to_string(++churn.n));
    const std::string refused = view->cookies().set_from_header(churn.url, header);
    Runtime::get().log(refused.empty() ? "page-cookie " + header : "page-cookie-refused " + refused);
}

// --- downloads ------------------------------------------------------------

Download* download(const std::string& id) {
    // The map owns the reference and the result is borrowed; it is null for an id that was never
    // used or that a reset dropped.
    auto& all = Runtime::get().downloads();
    auto it = all.find(id);
    return it == all.end() ? nullptr : it->second.get();
}

// The Download methods answer with the reason for a refusal, empty on success; success replies
// with the state the download is in afterwards.
std::string outcome(const std::string& why, Download* d) { return why.empty() ? d->describe() : fail(why); }

std::string download_command(const Words& w) {
    const std::string& verb = w[0];
    if (verb == "download") {
        View* view = current_view();
        if (!view) return fail("no view");
        if (w.size() < 4) return fail("download <id> <url> <name> [total]");
        const INT64 total = w.size() > 4 ? std::stoll(w[4]) : 1000;
        auto d = Ref<Download>::adopt(new Download(view->thread(), w[1], w[2], total));
        // Registered before start, so that the id can already be found while DownloadStarting is
        // being handled. An id used again replaces the earlier entry, and `d` keeps the object
        // alive here whatever happens to the map.
        Runtime::get().downloads()[w[1]] = d;
        d->start(*view, w[3]);
        return d->describe();
    }
    Download* d = download(w[1]);
    if (!d) return fail("no download " + w[1]);
    if (verb == "download-progress") return outcome(d->progress(std::stoll(w[2])), d);
    if (verb == "download-interrupt") {
        const int reason = index_of(interrupt_reasons, w[2]);
        if (reason < 0) return fail("unknown reason " + w[2]);
        // Three-valued: 1 and 0 are the test's explicit choice, -1 says the command named neither.
        const int resumable = w[3] == "resumable" ? 1 : w[3] == "final" ? 0 : -1;
        return outcome(d->interrupt(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON(reason), resumable), d);
    }
    if (verb == "download-resume") return outcome(d->resume_by_itself(), d);
    if (verb == "download-complete") return outcome(d->complete(), d);
    if (verb == "download-silent") return outcome(d->silence(), d);
    if (verb == "download-info") return d->describe();
    return fail("unknown command " + verb);
}

// An object made here, its property read on another thread: the refusal a
// caller that did so would get.
std::string read_off_thread() {
    // Made on the calling thread, which thereby becomes the owner that the property read is
    // checked against.
    auto args = Ref<NavigationStartingArgs>::adopt(
        new NavigationStartingArgs("https://probe.test/", 1, false, false));
    HRESULT hr = S_OK;
    std::thread reader([&] {
        LPWSTR uri = nullptr;
        hr = args->get_Uri(&uri);
        CoTaskMemFree(uri);
    });
    // The join must come before `hr` is read, since the other thread writes it through a
    // reference.
    reader.join();  // get_Uri never waits for anything
    return hex(hr);
}

// --- the command table -------------------------------------------------------

std::string view_command(const Words& w) {
    // Checked before the verb, so without an open view even a misspelt command gets "no view".
    View* view = current_view();
    if (!view) return fail("no view");
    const std::string& verb = w[0];
    if (verb == "load") {
        view->load(w[1], w[2] == "user");
        return "ok";
    }
    if (verb == "page-cookie") {
        const std::string refused = view->cookies().set_from_header(w[1], w.after(2));
        return refused.empty() ? "ok" : fail(refused);
    }
    if (verb == "new-window") return view->new_window(w[1], w[2] == "user");
    if (verb == "new-windows") {
        int handled = 0;
        // Adds one for each reply that is exactly "handled=1": three windows of which two were
        // handled give "handled=2".
        for (int i = std::stoi(w[1]); i > 0; --i)
            handled += view->new_window(w[2], w[3] == "user") == "handled=1";
        return "handled=" + std::to_string(handled);
    }
    // "external-scheme URI ORIGIN|- user|script"
    if (verb == "external-scheme")
        return view->external_scheme(w[1], w[2] == "-" ? "" : w[2], w[3] == "user");
    if (verb == "opened-load") return view->opened_load(w[1]);
    if (verb == "permission") return view->permission(COREWEBVIEW2_PERMISSION_KIND(std::stoi(w[1])), w[2]);

    if (verb == "process-failed") {
        const int kind = index_of(failure_kinds, w[1]);
        if (kind < 0) return fail("unknown kind " + w[1]);
        // process-failed <kind> [every-ms [name=source ...]]: the frames a
        // frame's renderer took ("=source" for a frame without a name).
        const UINT every = w.size() > 2 ? UINT(std::stoul(w[2])) : 5000;
        std::vector<FailedFrame> frames;
        for (std::size_t i = 3; i < w.size(); ++i) {
            const auto eq = w[i].find('=');
            if (eq == std::string::npos) return fail("frame " + w[i] + ": name=source");
            frames.push_back({w[i].substr(0, eq), w[i].substr(eq + 1)});
        }
        return view->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND(kind), every, std::move(frames));
    }
    if (verb == "page-responsive") {
        view->responsive();
        return "ok";
    }
    if (verb == "same-document") {
        view->same_document(w[1]);
        return "ok";
    }
    if (verb == "key" && w[1] == "reload") return view->reload_key();
    if (verb == "churn" || verb == "rotate") {
        // A timer without a window is known only by its returned id, and SetTimer below makes a
        // new one; without this the old timer would tick on beside it.
        if (churn.timer) KillTimer(nullptr, churn.timer);
        const bool rotate = verb == "rotate";
        churn.requests = rotate;
        // One less than the first number, because the tick counts up before use: "rotate 100 5
        // <url> id={n}" stores 4 and the first tick sets id=5.
        churn.n = rotate ? std::stoi(w[2]) - 1 : 0;
        churn.url = w[rotate ? 3 : 2];
        // The header follows four words for rotate (verb, interval, first number, url) and three
        // for churn.
        churn.header = w.after(rotate ? 4 : 3);
        churn.timer = SetTimer(nullptr, 0, UINT(std::stoul(w[1])), churn_tick);
        return "ok";
    }
    return fail("unknown command " + verb);
}

}  // namespace

// Parsing errors such as a missing number come back as an "error: " reply, so these exceptions
// leave neither the timer callback nor the exported function.
std::string run_command(const std::string& line) {
    Runtime& runtime = Runtime::get();
    const Words w(line);
    const std::string& verb = w[0];
    try {
        // Held creations are dropped without being completed, so their handlers are not called
        // from here. The cookie store, saved permissions and a running churn timer are left as
        // they are.
        if (verb == "reset") {
            runtime.clear_log();
            runtime.choices() = Choices{};
            runtime.held_environments().clear();
            runtime.held_controllers().clear();
            runtime.downloads().clear();
            return "ok";
        }
        if (verb == "log") return join(runtime.lines());
        if (verb == "read-off-thread") return read_off_thread();
        if (verb == "state") return state();
        if (verb == "hold-creation") {
            runtime.choices().hold_creation = w[1] == "on";
            return "ok";
        }
        if (verb == "creation-result") {
            // A word other than the two environment ones selects the controller result, and a
            // missing code puts the result back to S_OK.
            Choices& c = runtime.choices();
            (w[1] == "environment"        ? c.environment_result
             : w[1] == "environment-call" ? c.environment_call_result
                                          : c.controller_result) = hresult_of(w[2]);
            return "ok";
        }
        if (verb == "complete-environment") return complete_held(runtime.held_environments(), w[1]);
        if (verb == "complete-controller") return complete_held(runtime.held_controllers(), w[1]);
        if (verb == "redirect") {
            runtime.choices().redirects[w[1]] = w[2];
            return "ok";
        }
        if (verb == "fail-load") {  // status 0: the address loads again
            if (const int status = std::stoi(w[2]); status != 0) {
                runtime.choices().failing_loads[w[1]] = status;
            } else {
                runtime.choices().failing_loads.erase(w[1]);
            }
            return "ok";
        }
        if (verb == "script-duration") {  // script-duration <ms>
            runtime.choices().script_ms = unsigned(std::stoul(w[1]));
            return "ok";
        }
        if (verb == "silent-load") {  // silent-load <url> on|off
            if (w[2] == "on") {
                runtime.choices().silent_loads.insert(w[1]);
            } else {
                runtime.choices().silent_loads.erase(w[1]);
            }
            return "ok";
        }
        if (verb == "retry-load") {  // retry-load <url> <ms>; 0: no retry
            if (const int ms = std::stoi(w[2]); ms > 0) {
                runtime.choices().retried_loads[w[1]] = unsigned(ms);
            } else {
                runtime.choices().retried_loads.erase(w[1]);
            }
            return "ok";
        }
        // Has to stand before the "download" prefix test further down, which would otherwise take
        // the url for a download id.
        if (verb == "download-link") {
            if (w.size() < 4) return fail("download-link <url> <name> before|after");
            runtime.choices().download_links[w[1]] = Choices::DownloadLink{w[2], w[3] == "after"};
            return "ok";
        }
        if (verb == "page-status") {
            runtime.choices().http_statuses[w[1]] = std::stoi(w[2]);
            return "ok";
        }
        if (verb == "saved-permission") {  // as an earlier session left it in the profile
            const auto state =
                w[3] == "allow" ? COREWEBVIEW2_PERMISSION_STATE_ALLOW : COREWEBVIEW2_PERMISSION_STATE_DENY;
            // The folder comes last because it may contain spaces; four words precede it. The key
            // pairs the origin of the url with the kind, and no view is needed, so a test can set
            // this up before creating one.
            Environment::saved_permissions_of(widen(w.after(4)))[{origin_of(w[2]), std::stoi(w[1])}] = state;
            return "ok";
        }
        if (verb == "network") {
            runtime.choices().network_down = w[1] == "down";
            return "ok";
        }
        if (verb == "lose-cookie-answers") {
            runtime.choices().cookie_answers_lost = w[1] == "on";
            return "ok";
        }
        if (verb == "cookies") {
            View* view = current_view();
            if (!view) return fail("no view");
            std::vector<std::string> lines;
            for (auto& c : view->cookies().list(w[1])) lines.push_back(describe(c));
            return join(lines);
        }
        if (verb == "clear-cookies") {
            View* view = current_view();
            if (!view) return fail("no view");
            view->cookies().clear();
            return "ok";
        }
        if (verb == "profile-period") {
            set_profile_period(unsigned(std::stoul(w[1])));
            return "ok";
        }
        // Handled here and not beside churn, so that the timer can be stopped after the view has
        // closed.
        if (verb == "churn-stop") {
            if (churn.timer) KillTimer(nullptr, churn.timer);
            churn.timer = 0;
            return "ok";
        }
        if (verb.starts_with("download")) return download_command(w);
        return view_command(w);
    } catch (const std::exception& e) {
        return fail(std::string("bad arguments: ") + e.what());
    }
}

// --- the folder channel ---------------------------------------------------------

namespace {

// Set once by start_control_channel before its timer starts; each poll reads it.
fs::path channel_folder;

// The text goes to a temporary name and is then renamed, so a process waiting for the file never
// reads half a reply. The inner block closes the stream first, as Windows would refuse to rename
// the file while it is open.
void write_whole(const fs::path& path, const std::string& text) {
    fs::path tmp = path;
    tmp += L".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
    }
    MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

// Gathers the names first and runs the commands afterwards, since each one removes its file from
// the folder being listed. The error code makes a missing folder count as empty.
void CALLBACK poll_commands(HWND, UINT, UINT_PTR, DWORD) {
    std::error_code ec;
    std::vector<fs::path> commands;
    for (auto& entry : fs::directory_iterator(channel_folder / L"in", ec))
        if (entry.path().extension() == L".cmd") commands.push_back(entry.path());
    // Directory order is not guaranteed. The order is by text, so "10.cmd" runs before "2.cmd";
    // names that must run in sequence need leading zeros.
    std::sort(commands.begin(), commands.end());
    for (auto& path : commands) {
        std::ifstream in(path, std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        // Removed before it runs: a command can pump messages, and a poll firing meanwhile would
        // otherwise run the same file again. The stream is closed above because an open file could
        // not be deleted.
        fs::remove(path, ec);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // "in\01.cmd" is answered in "out\01.reply".
        fs::path reply = channel_folder / L"out" / path.filename();
        reply.replace_extension(L".reply");
        write_whole(reply, run_command(line));
    }
}

}  // namespace

void start_control_channel(UiThread& thread) {
    static bool started = false;
    // The timer below belongs to the calling thread, so a call from another one is ignored and
    // leaves `started` unset for a later call from the right thread.
    if (started || !thread.here()) return;
    started = true;
    // This size counts the terminating null, the second call's result does not: for "C:\t" they
    // are 5 and 4, and the resize drops the extra character.
    const DWORD size = GetEnvironmentVariableW(L"WEBVIEW2_STANDIN_CONTROL", nullptr, 0);
    if (size == 0) return;
    std::wstring folder(size, L'\0');
    folder.resize(GetEnvironmentVariableW(L"WEBVIEW2_STANDIN_CONTROL", folder.data(), size));
    channel_folder = folder;
    std::error_code ec;
    fs::create_directories(channel_folder / L"in", ec);
    fs::create_directories(channel_folder / L"out", ec);
    Runtime::get().log_to_file((channel_folder / L"events.log").wstring());
    SetTimer(nullptr, 0, 50, poll_commands);
}

}  // namespace standin

// In process: the reply in task memory, for CoTaskMemFree.
extern "C" char* STDAPICALLTYPE WebView2StandInCommand(const char* line) {
    using namespace standin;
    std::string reply;
    const std::string command = line ? line : "";
    UiThread* thread = Runtime::get().command_thread();
    // A call already on the UI thread runs directly, as it does when no controller thread or
    // window exists, so choices can be set before the first creation. Otherwise the lambda fills
    // `reply` by reference, which relies on run returning only after it has finished.
    if (thread && !thread->here() && IsWindow(thread->window())) {
        thread->run([&] { reply = run_command(command); });
    } else {
        reply = run_command(command);
    }
    // One byte more for the terminating null, which the copy includes. The result is null when the
    // allocation fails, and Client reads that as an empty reply.
    auto* out = static_cast<char*>(CoTaskMemAlloc(reply.size() + 1));
    if (out) std::copy(reply.c_str(), reply.c_str() + reply.size() + 1, out);
    return out;
}
