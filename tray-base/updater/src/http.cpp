#include "tray_base/updater/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_library.hpp"
#include "shell/log_address.hpp"
#include "shell/os.hpp"
#include "shell/system_proxy.hpp"

namespace tray_base::updater {

namespace {

void init_curl() {
    static std::once_flag once;
    // curl_global_init must be complete before any handle is made. With call_once, a second thread
    // that arrives during the first call waits for it instead of going on too early.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the two callbacks of one transfer, reached through the user pointer. The handle
// and the sink are borrowed, and on_body needs both set. The body of `response` stays empty, since
// on_body passes the bytes on to the sink.
struct Transfer {
    CURL* handle = nullptr;
    HttpResponse response;
    const BodySink* sink = nullptr;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines arrive with their line ending, so CR and LF are cut at the back as well as
    // blanks.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as many characters from `b` as `a` has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values other than EOF, which a plain char above
               // 0x7F can be; hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Headers of every response arrive here, redirects included; a status line
// starts a new response, so only the last one's length is kept.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // The data is not zero-terminated; its length is the product of the two counts.
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        transfer->response.content_length.reset();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // "Content-Length: 42\r\n" splits into the name "Content-Length" and the value "42". A
        // value that does not parse resets the length to unknown, even when an earlier line had
        // set it.
        if (iequals(trim(line.substr(0, colon)), "content-length"))
            transfer->response.content_length = parse_content_length(trim(line.substr(colon + 1)));
    }
    // Any other number than the full count makes libcurl abort the transfer.
    return size * count;
}

// Hands one piece of the body to the sink. A sink that returns false makes this return 0, which
// libcurl takes as a write error; a deliberate stop therefore reaches the caller of
// http_get_streamed as a failed request.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    BodyChunk chunk{0, transfer->response.content_length, std::string_view(data, n)};
    // Asked for with each chunk, so that a sink can tell the bytes of an error page from those of
    // the wanted file before it uses them.
    curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &chunk.status);
    // No exception may cross the client's C frames: a sink that throws ends
    // the transfer with the client's write error instead.
    try {
        return (*transfer->sink)(chunk) ? n : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Keeps the body in memory, up to `max_body` bytes; `too_long` is set when
// the answer claims or brings more.
BodySink keep_body(HttpResponse& response, const ChunkCallback& on_chunk, std::uint64_t max_body,
                   bool& too_long) {
    return [&response, &on_chunk, max_body, &too_long](const BodyChunk& chunk) {
        if ((chunk.total && *chunk.total > max_body) ||
            chunk.bytes.size() > max_body - response.body.size()) {
            too_long = true;
            return false;
        }
        if (response.body.empty() && chunk.total) {
            // The announced length is only a hint; a huge claim must not allocate.
            constexpr std::uint64_t most = 64ull << 20;
            response.body.reserve(std::size_t(std::min(*chunk.total, most)));
        }
        response.body.append(chunk.bytes);
        if (on_chunk) on_chunk(chunk.bytes.size(), chunk.total);
        return true;
    };
}

// `path` is UTF-8, as every path in the settings.
shell::Result<std::string> read_text_file(const std::string& path) {
    auto bytes = shell::os::read_file(shell::os::path_from_utf8(path));
    if (!bytes) return shell::error("cannot read " + path);
    return bytes;
}

// The system's directory of CA certificates, when the HTTP library knows
// one: each certificate is looked up there by its subject's hash as a chain
// needs it. Reading the whole bundle instead costs about 40 ms of CPU per
// transfer (it is parsed certificate by certificate).
std::string system_ca_directory(CURL* curl) {
    char* folder = nullptr;
    // The pointer belongs to the handle, so the text is copied below. A library that does not know
    // this query returns an error, which counts as having no directory.
    if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &folder) != CURLE_OK || !folder) return {};
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) ? std::string(folder) : std::string();
}

// What the transfer trusts: the system store, plus the extra CA file of a
// test build. With a system directory, that is the directory and the extra
// file; without one (Schannel on Windows, or a library built with only a
// bundle), the system bundle and the extra file as one bundle in memory,
// kept in `bundle` for the transfer.
shell::Result<void> set_trust(CURL* curl, const std::string& extra_ca_file, std::string& bundle) {
    const std::string directory = system_ca_directory(curl);
    if (extra_ca_file.empty()) {
        // Clearing the bundle file is what saves the parsing; the directory setting stays as it is
        // and serves the lookups.
        if (!directory.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        return shell::success();
    }
    auto extra = read_text_file(extra_ca_file);
    // A missing or unreadable extra file ends the request here. In the directory case below only
    // the path is handed on, and this read serves as the check.
    if (!extra) return shell::error("extra CA: " + extra.error());
    if (!directory.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, extra_ca_file.c_str());
        return shell::success();
    }
    char* system_file = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CAINFO, &system_file) == CURLE_OK && system_file) {
        // The line feed keeps the last line of the system bundle apart from the first line of the
        // extra file when the bundle ends without one. An unreadable system bundle is passed over,
        // leaving the extra file alone.
        if (auto system = read_text_file(system_file)) bundle = std::move(*system) + "\n";
    }
    bundle += *extra;
    // NOCOPY means that libcurl reads the caller's string in place: `bundle` must be neither
    // changed nor destroyed before the transfer has ended.
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    return shell::success();
}

// The client's text; a redirect that would leave https is named as such.
std::string failure_text(CURL* curl, CURLcode rc, const char* error_text) {
    long redirects = 0;
    char* target = nullptr;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL &&
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &target) == CURLE_OK && target)
        return "redirect to " + shell::log_address(target) + " refused: update traffic is https only";
    std::string text = curl_easy_strerror(rc);
    if (error_text[0] != '\0') text += ": " + std::string(error_text);
    return text;
}

// The ways to try for `url`, in order: the proxies the system names for it
// ("direct" for none), as the web view takes them. When the system gives no
// answer, one try with the client's own defaults (nullopt), which read the
// proxy environment variables.
std::vector<std::optional<std::string>> routes_for(const std::string& url) {
    const auto proxies = shell::os::system_proxies(url);
    if (proxies.empty()) return {std::nullopt};
    return {proxies.begin(), proxies.end()};
}

bool has_credentials(const std::string& proxy) {
    const auto start = proxy.find("://");
    const auto at = proxy.find('@');
    return start != std::string::npos && at != std::string::npos && at > start;
}

void use_route(CURL* curl, const std::optional<std::string>& route) {
    if (!route) return;
    // An empty proxy is a direct connection, whatever the environment says.
    if (*route == "direct") {
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        return;
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, route->c_str());
    // The system has already applied its own exceptions to this address.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    if (has_credentials(*route)) {
        // The credentials the settings keep, in whatever scheme the proxy asks for.
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, long(CURLAUTH_ANY));
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, nullptr);
    } else {
        // A company's proxy asks for the signed-in user: with ":" the client
        // answers Negotiate or NTLM with the user's own logon (SSPI on
        // Windows, the Kerberos ticket elsewhere).
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, long(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
    }
}

// A failure to reach the proxy itself, before anything was sent: the next
// way may still work.
bool proxy_unreachable(CURLcode rc) {
    return rc == CURLE_COULDNT_RESOLVE_PROXY || rc == CURLE_COULDNT_CONNECT;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

}  // namespace

shell::Result<HttpResponse> http_get(const std::string& url, const std::string& accept,
                                     const HttpOptions& options, const ChunkCallback& on_chunk,
                                     std::uint64_t max_body) {
    HttpResponse kept;
    bool too_long = false;
    auto response = http_get_streamed(url, accept, options, keep_body(kept, on_chunk, max_body, too_long));
    if (too_long) return shell::error("the answer is longer than " + std::to_string(max_body) + " bytes");
    if (!response) return response.err();
    kept.status = response->status;
    kept.content_length = response->content_length;
    return kept;
}

shell::Result<HttpResponse> http_get_streamed(const std::string& url, const std::string& accept,
                                              const HttpOptions& options, const BodySink& sink) {
    init_curl();
    CurlHandle curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
        const std::string why = http_library_error();
        return shell::error("cannot start an HTTP request" + (why.empty() ? "" : ": " + why));
    }
    CURL* c = curl.get();

    Transfer transfer;
    transfer.handle = c;
    transfer.sink = &sink;
    char error_text[CURL_ERROR_SIZE] = {};
    HeaderList headers(curl_slist_append(nullptr, ("Accept: " + accept).c_str()), &curl_slist_free_all);

    std::string bundle;
    if (auto trusted = set_trust(c, options.extra_ca_file, bundle); !trusted) return trusted.err();

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Update traffic is https only, redirects included.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Windows' TLS fails a certificate whose revocation it cannot check, as
    // behind a proxy that inspects TLS and issues its own; a certificate
    // known to be revoked still fails. Other TLS libraries ignore this.
    curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(c, CURLOPT_PROXY_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(options.connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(options.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    CURLcode rc = CURLE_OK;
    for (const auto& route : routes_for(url)) {
        use_route(c, route);
        error_text[0] = '\0';
        rc = curl_easy_perform(c);
        if (rc == CURLE_OK || !proxy_unreachable(rc)) break;
    }
    if (rc != CURLE_OK) {
        return shell::error("error sending request for url (" + shell::log_address(url) +
                            "): " + failure_text(c, rc, error_text));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return std::move(transfer.response);
}

// Accepts decimal digits with at most one leading plus: "+12" gives 12, while "", "-1", "++5" and
// "12, 12" give nullopt. Blanks must be trimmed before, as on_header does.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    if (value.starts_with('+')) value.remove_prefix(1);
    if (value.empty() ||
        !std::all_of(value.begin(), value.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The digits are already checked, so this catches overflow: 18446744073709551616, one above
    // the largest 64-bit value, gives nullopt instead of a wrapped number.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return n;
}

// Joins the code and its phrase, 404 giving "404 Not Found". A code outside the table, such as
// 299, comes back as the bare number.
std::string status_line(long status) {
    static const std::pair<long, const char*> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {308, "Permanent Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Payload Too Large"},
        {414, "URI Too Long"},
        {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {418, "I'm a teapot"},
        {421, "Misdirected Request"},
        {422, "Unprocessable Entity"},
        {423, "Locked"},
        {424, "Failed Dependency"},
        {426, "Upgrade Required"},
        {428, "Precondition Required"},
        {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"},
        {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
        {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"},
        {508, "Loop Detected"},
        {510, "Not Extended"},
        {511, "Network Authentication Required"},
    };
    for (auto& [code, phrase] : phrases) {
        if (code == status) return std::to_string(status) + " " + phrase;
    }
    return std::to_string(status);
}

}  // namespace tray_base::updater
