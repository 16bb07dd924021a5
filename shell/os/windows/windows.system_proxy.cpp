// The proxy WinHTTP reports for the current user: the automatic
// configuration first (a script given by address, or one found on the
// network), as Windows' own programs and the web view use it, then the
// proxy set by hand.
#include <windows.h>
#include <winhttp.h>

#include <optional>

#include "shell/system_proxy.hpp"
#include "windows.text.hpp"
#include "windows.winhttp_proxy_rules.hpp"

namespace shell::os {

namespace {

// The current user's settings, freed with the record.
struct UserSettings {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    UserSettings() = default;
    UserSettings(const UserSettings&) = delete;
    UserSettings& operator=(const UserSettings&) = delete;
    ~UserSettings() {
        for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
            if (text) GlobalFree(text);
        }
    }
};

struct Session {
    HINTERNET handle = nullptr;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    explicit Session(HINTERNET h) : handle(h) {}
    ~Session() {
        if (handle) WinHttpCloseHandle(handle);
    }
};

std::string text_of(LPCWSTR text) { return text ? win::narrow(text) : std::string(); }

// What one way of automatic configuration (`options`) names for `url`;
// nullopt when it finds no script or cannot run it.
std::optional<std::vector<std::string>> ask_script(HINTERNET session, const std::string& url,
                                                   const std::string& scheme,
                                                   WINHTTP_AUTOPROXY_OPTIONS options) {
    // A script behind the network's own sign-in is fetched with the user's.
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wide_url = win::widen(url);
    if (!WinHttpGetProxyForUrl(session, wide_url.c_str(), &options, &info)) return std::nullopt;
    const std::string list = text_of(info.lpszProxy);
    const bool named = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    if (!named) return std::vector<std::string>{"direct"};
    auto proxies = win::proxies_for(list, scheme);
    if (proxies.empty()) proxies.push_back("direct");
    return proxies;
}

// What the automatic configuration names for `url`: a script found on the
// network, else the script given by address, as the settings' order has
// it. Nullopt when neither is on or neither answers (the proxy set by hand
// is then used, as Windows does). Each way is asked on its own: asked for
// both at once, Wine's WinHTTP gives up with the failed search.
std::optional<std::vector<std::string>> automatic(const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& user,
                                                  const std::string& url, const std::string& scheme) {
    if (!user.fAutoDetect && !user.lpszAutoConfigUrl) return std::nullopt;
    Session session(WinHttpOpen(L"proxy lookup", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.handle) return std::nullopt;
    // Fetching the script is bounded, as every wait here.
    WinHttpSetTimeouts(session.handle, 10000, 10000, 10000, 10000);
    if (user.fAutoDetect) {
        WINHTTP_AUTOPROXY_OPTIONS search{};
        search.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        search.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
        if (auto found = ask_script(session.handle, url, scheme, search)) return found;
    }
    if (!user.lpszAutoConfigUrl) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS given{};
    given.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    given.lpszAutoConfigUrl = user.lpszAutoConfigUrl;
    return ask_script(session.handle, url, scheme, given);
}

}  // namespace

std::vector<std::string> system_proxies(const std::string& url) {
    const auto address = win::address_of(url);
    if (!address) return {};
    UserSettings user;
    if (!WinHttpGetIEProxyConfigForCurrentUser(&user.config)) return {};
    if (auto found = automatic(user.config, url, address->scheme)) return *found;
    if (!user.config.lpszProxy) return {};
    if (win::bypasses(text_of(user.config.lpszProxyBypass), address->host)) return {"direct"};
    return win::proxies_for(text_of(user.config.lpszProxy), address->scheme);
}

}  // namespace shell::os
