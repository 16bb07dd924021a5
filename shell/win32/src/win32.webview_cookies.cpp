// Cookies of a WebView2 profile, mapped to and from the shell's record.

#include <cstdio>

#include "win32.cookie_time.hpp"
#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

// Translates cookies between WebView2's COM objects and the shell's Cookie record, in both
// directions. A listing starts with the asynchronous GetCookies, whose completion handler turns
// the returned list into records, one property getter at a time. Adding goes the other way: a COM
// cookie is created, given the attributes the record carries, and handed to the manager. A listing
// reports failure through its callback, an addition only on stderr.
std::string text_property(ICoreWebView2Cookie* cookie,
                          HRESULT (STDMETHODCALLTYPE ICoreWebView2Cookie::*get)(LPWSTR*)) {
    LPWSTR value = nullptr;
    if (FAILED((cookie->*get)(&value))) return {};
    return take_string(value);
}

// A getter that fails reads as false, the same as a flag that is not set.
bool flag_property(ICoreWebView2Cookie* cookie,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2Cookie::*get)(BOOL*)) {
    BOOL value = FALSE;
    return SUCCEEDED((cookie->*get)(&value)) && value;
}

// Any kind other than strict or lax, including one this code does not know, becomes none.
SameSite same_site_of(COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT:
            return SameSite::strict;
        case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX:
            return SameSite::lax;
        default:
            return SameSite::none;
    }
}

COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind_of(SameSite same_site) {
    switch (same_site) {
        case SameSite::strict:
            return COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT;
        case SameSite::lax:
            return COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
        default:
            return COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE;
    }
}

Cookie cookie_from_webview(ICoreWebView2Cookie* c) {
    Cookie out;
    out.name = text_property(c, &ICoreWebView2Cookie::get_Name);
    out.value = text_property(c, &ICoreWebView2Cookie::get_Value);
    out.domain = text_property(c, &ICoreWebView2Cookie::get_Domain);
    out.path = text_property(c, &ICoreWebView2Cookie::get_Path);
    // Stays -1 if the getter fails, which is also WebView2's own value for a session cookie.
    double expires = -1;
    c->get_Expires(&expires);
    out.expires = expiry_from_seconds(expires, flag_property(c, &ICoreWebView2Cookie::get_IsSession));
    out.secure = flag_property(c, &ICoreWebView2Cookie::get_IsSecure);
    out.http_only = flag_property(c, &ICoreWebView2Cookie::get_IsHttpOnly);
    // This initial kind never reaches the record: same_site is assigned only when the getter
    // succeeds.
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
    if (SUCCEEDED(c->get_SameSite(&kind))) out.same_site = same_site_of(kind);
    return out;
}

std::vector<Cookie> cookies_of(ICoreWebView2CookieList* list) {
    std::vector<Cookie> out;
    UINT count = 0;
    // A null list or an unreadable count gives an empty vector, which list_cookies passes on as a
    // success without cookies.
    if (!list || FAILED(list->get_Count(&count))) return out;
    for (UINT i = 0; i < count; ++i) {
        Com<ICoreWebView2Cookie> cookie;
        // An entry that cannot be fetched is skipped, so the result may be shorter than count.
        if (SUCCEEDED(list->GetValueAtIndex(i, cookie.put())) && cookie)
            out.push_back(cookie_from_webview(cookie.get()));
    }
    return out;
}

}  // namespace

void list_cookies(ICoreWebView2CookieManager* manager,
                  std::function<void(Result<std::vector<Cookie>>)> done) {
    // Shared because both the completion handler and the failure path at the end need the
    // callback.
    auto answer = std::make_shared<std::function<void(Result<std::vector<Cookie>>)>>(std::move(done));
    auto completed =
        make_handler<ICoreWebView2GetCookiesCompletedHandler, IID_ICoreWebView2GetCookiesCompletedHandler,
                     HRESULT, ICoreWebView2CookieList*>([answer](HRESULT hr, ICoreWebView2CookieList* list) {
            if (FAILED(hr)) {
                (*answer)(error("list cookies: " + hresult_text(hr)));
            } else {
                (*answer)(cookies_of(list));
            }
            return S_OK;
        });
    // An empty address lists the cookies of every site.
    const HRESULT hr = manager->GetCookies(L"", completed.get());
    // The request was refused at once, so `done` runs here, before list_cookies returns.
    if (FAILED(hr)) (*answer)(error("list cookies: " + hresult_text(hr)));
}

void add_cookie(ICoreWebView2CookieManager* manager, const Cookie& cookie) {
    if (!cookie.domain || cookie.domain->empty()) {
        std::fprintf(stderr, "[shell] set cookie %s: no domain\n", cookie.name.c_str());
        return;
    }
    Com<ICoreWebView2Cookie> c;
    // A missing path becomes "/", the whole site; one that is present but empty is passed on
    // unchanged.
    const std::wstring path = widen(cookie.path.value_or("/"));
    HRESULT hr = manager->CreateCookie(widen(cookie.name).c_str(), widen(cookie.value).c_str(),
                                       widen(*cookie.domain).c_str(), path.c_str(), c.put());
    if (SUCCEEDED(hr)) {
        // Attributes missing from the record keep what CreateCookie gave them; without an expiry
        // the cookie lasts for the session.
        if (cookie.expires)
            if (auto seconds = seconds_from_expiry(*cookie.expires)) c->put_Expires(*seconds);
        if (cookie.secure) c->put_IsSecure(*cookie.secure);
        if (cookie.http_only) c->put_IsHttpOnly(*cookie.http_only);
        if (cookie.same_site) c->put_SameSite(kind_of(*cookie.same_site));
        // The results of the setters above are not checked, so hr tells only of the creation and
        // this call.
        hr = manager->AddOrUpdateCookie(c.get());
    }
    if (FAILED(hr))
        std::fprintf(stderr, "[shell] set cookie %s: %s\n", cookie.name.c_str(), hresult_text(hr).c_str());
}

}  // namespace shell::win32
