// Cookies of a WebView2 profile, mapped to and from the shell's record.

#include <cstdio>
#include <memory>
#include <utility>

#include "win32.cookie_fields.hpp"
#include "win32.webview.hpp"

namespace shell::win32 {

namespace {

// The getter comes in as a member pointer, so one function reads the name, value, domain and path.
// A failed read gives an empty string, which the caller cannot tell from a property that is really
// empty.
std::string text_property(ICoreWebView2Cookie* cookie,
                          HRESULT (STDMETHODCALLTYPE ICoreWebView2Cookie::*get)(LPWSTR*)) {
    LPWSTR value = nullptr;
    if (FAILED((cookie->*get)(&value))) return {};
    return take_string(value);
}

// A failed read counts as false. For IsSession that means fields_of goes on to ask for the expiry.
bool flag_property(ICoreWebView2Cookie* cookie,
                   HRESULT (STDMETHODCALLTYPE ICoreWebView2Cookie::*get)(BOOL*)) {
    BOOL value = FALSE;
    return SUCCEEDED((cookie->*get)(&value)) && value;
}

// The default takes in NONE and also any kind this switch does not know, so an unknown kind is
// recorded as none.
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

// secure and http_only end up set on every listed cookie, to false if need be; expires and
// same_site stay empty when they cannot be read.
WebView2CookieFields fields_of(ICoreWebView2Cookie* c) {
    WebView2CookieFields fields;
    fields.name = text_property(c, &ICoreWebView2Cookie::get_Name);
    fields.value = text_property(c, &ICoreWebView2Cookie::get_Value);
    fields.domain = text_property(c, &ICoreWebView2Cookie::get_Domain);
    fields.path = text_property(c, &ICoreWebView2Cookie::get_Path);
    double expires = -1;
    // The expiry is read only for a cookie not flagged as a session one. A persistent cookie with
    // 1700000000 keeps that number; a session cookie leaves nullopt, and the -1 above never gets
    // into the record.
    if (!flag_property(c, &ICoreWebView2Cookie::get_IsSession) && SUCCEEDED(c->get_Expires(&expires)))
        fields.expires = expires;
    fields.secure = flag_property(c, &ICoreWebView2Cookie::get_IsSecure);
    fields.http_only = flag_property(c, &ICoreWebView2Cookie::get_IsHttpOnly);
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
    if (SUCCEEDED(c->get_SameSite(&kind))) fields.same_site = same_site_of(kind);
    return fields;
}

// A new cookie object holding `fields`, not yet in the store.
HRESULT make_cookie(ICoreWebView2CookieManager* manager, const WebView2CookieFields& fields,
                    Com<ICoreWebView2Cookie>& cookie) {
    // The widened strings are temporaries that live until this whole statement ends, so the
    // pointers hold for the length of the call.
    HRESULT hr =
        manager->CreateCookie(widen(fields.name).c_str(), widen(fields.value).c_str(),
                              widen(fields.domain).c_str(), widen(fields.path).c_str(), cookie.put());
    if (FAILED(hr)) return hr;
    // An attribute without a value is not written, so the new object keeps what CreateCookie gave
    // it; with no expiry it stays a session cookie.
    if (fields.expires) cookie->put_Expires(*fields.expires);
    if (fields.secure) cookie->put_IsSecure(*fields.secure);
    if (fields.http_only) cookie->put_IsHttpOnly(*fields.http_only);
    if (fields.same_site) cookie->put_SameSite(kind_of(*fields.same_site));
    return S_OK;
}

// A missing list or an unreadable count gives an empty vector, not an error. An entry that cannot
// be fetched is left out, so the result may be shorter than `count`.
std::vector<Cookie> cookies_of(ICoreWebView2CookieList* list) {
    std::vector<Cookie> out;
    UINT count = 0;
    if (!list || FAILED(list->get_Count(&count))) return out;
    for (UINT i = 0; i < count; ++i) {
        Com<ICoreWebView2Cookie> cookie;
        if (SUCCEEDED(list->GetValueAtIndex(i, cookie.put())) && cookie)
            out.push_back(cookie_from_fields(fields_of(cookie.get())));
    }
    return out;
}

}  // namespace

void list_cookies(ICoreWebView2CookieManager* manager, const Later& later,
                  std::function<void(Result<std::vector<Cookie>>)> done) {
    // Answered once: by WebView2, or by the bound when its answer was lost
    // with the browser process; a late answer then goes nowhere.
    auto answer = std::make_shared<std::function<void(Result<std::vector<Cookie>>)>>(std::move(done));
    // The copies of `give` share one function through `answer`. The first call swaps it for null
    // before running it, so a later call, even one made from inside `done`, finds nothing to do.
    auto give = [answer](Result<std::vector<Cookie>> result) {
        if (auto d = std::exchange(*answer, nullptr)) d(std::move(result));
    };
    auto completed =
        make_handler<ICoreWebView2GetCookiesCompletedHandler, IID_ICoreWebView2GetCookiesCompletedHandler,
                     HRESULT, ICoreWebView2CookieList*>([give](HRESULT hr, ICoreWebView2CookieList* list) {
            // This result is that of the listing itself; the one GetCookies returns below only
            // says whether the request was taken.
            if (FAILED(hr)) {
                give(error("list cookies: " + hresult_text(hr)));
            } else {
                give(cookies_of(list));
            }
            return S_OK;
        });
    // An empty address lists the cookies of every site.
    const HRESULT hr = manager->GetCookies(L"", completed.get());
    if (FAILED(hr)) return give(error("list cookies: " + hresult_text(hr)));
    // Nothing cancels this timer when WebView2 answers in time: it still fires, and `give` then
    // does nothing.
    later(cookie_list_bound, [give] {
        give(error("list cookies: no answer from WebView2 within " +
                   std::to_string(cookie_list_bound.count()) + " s"));
    });
}

void add_cookie(ICoreWebView2CookieManager* manager, const Cookie& cookie) {
    auto fields = fields_from_cookie(cookie);
    // A cookie without a domain stops here, before any COM object is made. The caller gets no
    // result; the failure shows only in the log.
    if (!fields) {
        std::fprintf(stderr, "[shell] set cookie %s: %s\n", cookie.name.c_str(), fields.error().c_str());
        return;
    }
    Com<ICoreWebView2Cookie> c;
    HRESULT hr = make_cookie(manager, *fields, c);
    // `hr` carries the failure of either step to the one log line below, and `c` is used only once
    // it has been made.
    if (SUCCEEDED(hr)) hr = manager->AddOrUpdateCookie(c.get());
    if (FAILED(hr))
        std::fprintf(stderr, "[shell] set cookie %s: %s\n", cookie.name.c_str(), hresult_text(hr).c_str());
}

}  // namespace shell::win32
