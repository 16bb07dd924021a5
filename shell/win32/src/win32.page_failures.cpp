// What WebView2 reports when a page cannot be had, in the shell's terms.

#include <nlohmann/json.hpp>

#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

using Reason = LoadFailure::Reason;

// One row ties a WebView2 status to the coarse reason and to the exact words: an expired and a
// revoked certificate are both insecure, and only the words tell them apart. The words are string
// literals, so the pointer stays valid for the program's life.
struct StatusMeaning {
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    Reason reason;
    const char* words;
};

// Cancelled navigations, unknown errors and those asking for credentials
// are not the network's.
constexpr StatusMeaning meanings[] = {
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT, Reason::insecure,
     "certificate: wrong host name"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, Reason::insecure, "certificate: expired"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS, Reason::insecure,
     "client certificate: contains errors"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, Reason::insecure, "certificate: revoked"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, Reason::insecure, "certificate: invalid"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, Reason::no_network, "server unreachable"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, Reason::timed_out, "timed out"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, Reason::other,
     "invalid server response"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, Reason::connection_lost, "connection aborted"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, Reason::connection_lost, "connection reset"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, Reason::no_network, "disconnected"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, Reason::refused, "cannot connect"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, Reason::name_not_resolved,
     "host name not resolved"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, Reason::other, "redirect failed"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR, Reason::other, "unexpected error"},
};

}  // namespace

// Searching backwards from position 0 can match only at the very start, so this is a prefix test.
// It is case-sensitive, and about: or file: addresses give false.
bool web_address(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// An empty result means nothing to report. A web address with status TIMEOUT and http_status 0
// gives timed_out; the same call with http_status 404 gives nothing, since a server did answer.
std::optional<LoadFailure> navigation_failure(const std::string& url, COREWEBVIEW2_WEB_ERROR_STATUS status,
                                              int http_status) {
    // A page the server sent, whatever its status, loaded.
    if (http_status != 0 || !web_address(url)) return std::nullopt;
    for (const auto& m : meanings)
        if (m.status == status) return LoadFailure{url, m.reason, m.words};
    // A status without a row in the table ends here, and so does one that a newer runtime adds.
    return std::nullopt;
}

std::optional<std::string> content_end_words(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return "the browser process exited";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return "crashed";
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return "stopped responding";
        default:
            return std::nullopt;  // helper processes: WebView2 recovers them itself
    }
}

// An empty optional means the frames are unknown, and the vector, when there is one, holds at
// least one frame. frame_recovery_script relies on the difference: without a list it reloads each
// frame element it finds.
std::optional<std::vector<FailedFrame>> failed_frames(ICoreWebView2ProcessFailedEventArgs* args) {
    Com<ICoreWebView2ProcessFailedEventArgs2> args2;
    args->QueryInterface(IID_ICoreWebView2ProcessFailedEventArgs2, reinterpret_cast<void**>(args2.put()));
    Com<ICoreWebView2FrameInfoCollection> collection;
    if (!args2 || FAILED(args2->get_FrameInfosForFailedProcess(collection.put())) || !collection)
        return std::nullopt;
    Com<ICoreWebView2FrameInfoCollectionIterator> it;
    if (FAILED(collection->GetIterator(it.put())) || !it) return std::nullopt;
    std::vector<FailedFrame> frames;
    BOOL has = FALSE;
    // MoveNext writes into has whether another frame follows. Since has starts as FALSE, a failing
    // get_HasCurrent skips the loop.
    for (it->get_HasCurrent(&has); has; it->MoveNext(&has)) {
        Com<ICoreWebView2FrameInfo> info;
        // Frames read before the failure are kept, so the list may be partial.
        if (FAILED(it->GetCurrent(info.put())) || !info) break;
        LPWSTR name = nullptr, source = nullptr;
        info->get_Name(&name);
        info->get_Source(&source);
        frames.push_back({take_string(name), take_string(source)});
    }
    if (frames.empty()) return std::nullopt;  // it names none: which ones is not known
    return frames;
}

std::string frame_recovery_script(const std::optional<std::vector<FailedFrame>>& frames) {
    // It must start as an array: without frames it then dumps as [], whose length the script can
    // test, where a null value would make the script throw. Each braced pair becomes an inner
    // array, so a frame named ad with source S gives [["ad","S"]]. Dumping escapes non-ASCII
    // characters, so the script text is plain ASCII.
    nlohmann::json list = nlohmann::json::array();
    if (frames)
        for (const auto& f : *frames) list.push_back({f.name, f.source});
    // A frame element is loaded again by setting its address; one the list
    // names by its name or its address gets the address the runtime gave.
    return "(function(failed){for(const f of document.querySelectorAll('iframe,frame')){"
           "if(!failed.length){f.src=f.src;continue;}"
           "for(const [n,s] of failed){if((n&&f.name===n)||(s&&f.src===s)){f.src=s||f.src;break;}}}})(" +
           list.dump(-1, ' ', true) + ")";
}

}  // namespace shell::win32
