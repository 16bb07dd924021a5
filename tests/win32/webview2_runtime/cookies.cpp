/*
 * Puts the WebView2 cookie interfaces on top of the profile's CookieStore. A Cookie carries one
 * record, and its setters change that record alone; the store changes when the record is passed to
 * AddOrUpdateCookie or one of the delete calls. GetCookies goes the other way: it takes a list
 * from the store, wraps it in a CookieList and posts it to the handler, and the list makes Cookie
 * objects as they are asked for. The manager reaches the store through its environment, so
 * managers on the same data folder work on the same cookies.
 */
#include "cookies.hpp"

#include <cmath>

namespace standin {

// --- Cookie ---------------------------------------------------------------

HRESULT Cookie::flag(bool v, BOOL* out) {
    // The result is exactly TRUE or FALSE, and a null target is reported rather than written to.
    if (!out) return E_POINTER;
    *out = v ? TRUE : FALSE;
    return S_OK;
}

HRESULT Cookie::put_Value(LPCWSTR value) {
    // Null is refused, but an empty string is a valid value.
    if (!value) return E_INVALIDARG;
    record_.value = narrow(value);
    return S_OK;
}

HRESULT Cookie::get_Expires(double* expires) {
    STANDIN_OWN_THREAD("get_Expires");
    if (!expires) return E_POINTER;
    *expires = record_.expires;
    return S_OK;
}

// -1 makes a session cookie; NaN, infinity and other negative values are
// refused (ICoreWebView2Cookie::put_Expires).
HRESULT Cookie::put_Expires(double expires) {
    // -1 has to be let through before the sign is tested. Zero passes too: it is a time in the
    // past, so adding such a cookie removes the stored one. -0.5 is refused.
    if (expires != -1 && (!std::isfinite(expires) || expires < 0)) return E_INVALIDARG;
    record_.expires = expires;
    return S_OK;
}

// The cast relies on SameSite having the same numbers as the WebView2 enum: none 0, lax 1, strict
// 2.
HRESULT Cookie::get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* kind) {
    STANDIN_OWN_THREAD("get_SameSite");
    if (!kind) return E_POINTER;
    *kind = COREWEBVIEW2_COOKIE_SAME_SITE_KIND(record_.same_site);
    return S_OK;
}

HRESULT Cookie::put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind) {
    // Other numbers must not reach the record, because describe uses the value as an index into a
    // table of three names.
    if (kind != COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE && kind != COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX &&
        kind != COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT)
        return E_INVALIDARG;
    record_.same_site = SameSite(kind);
    return S_OK;
}

// --- CookieList -----------------------------------------------------------

HRESULT CookieList::get_Count(UINT32* count) {
    STANDIN_OWN_THREAD("get_Count");
    if (!count) return E_POINTER;
    *count = UINT32(cookies_.size());
    return S_OK;
}

HRESULT CookieList::GetValueAtIndex(UINT32 index, ICoreWebView2Cookie** cookie) {
    STANDIN_OWN_THREAD("CookieList::GetValueAtIndex");
    if (!cookie) return E_POINTER;
    // Valid indexes run from 0 to the count less one, so an empty list refuses index 0 as well. A
    // valid call makes a new object, and asking twice for one index gives two separate cookies.
    if (index >= cookies_.size()) return E_INVALIDARG;
    *cookie = new Cookie(cookies_[index]);
    return S_OK;
}

// --- CookieManager --------------------------------------------------------

const StoredCookie* CookieManager::record_of(ICoreWebView2Cookie* cookie) {
    // Only the stand-in's own cookie objects reach it: any other is a
    // cookie this runtime did not make, which WebView2 refuses too.
    auto* ours = dynamic_cast<Cookie*>(cookie);
    // The pointer leads into the cookie object, so it is good only while that object lives.
    // Callers turn null into E_INVALIDARG.
    return ours ? &ours->record() : nullptr;
}

// Names with surrounding white space, empty names and names with special
// characters are refused (ICoreWebView2CookieManager::CreateCookie).
HRESULT CookieManager::CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                    ICoreWebView2Cookie** cookie) {
    if (HRESULT hr = check_thread(environment_->thread(), "CreateCookie"); FAILED(hr)) return hr;
    if (!cookie) return E_POINTER;
    // A null name becomes an empty one and is refused by the next test, which checks for empty
    // before it looks at the first and last characters.
    const std::string n = narrow(name ? name : L"");
    if (n.empty() || n.front() == ' ' || n.back() == ' ' || n.find_first_of("=;,\t\r\n") != std::string::npos)
        return E_INVALIDARG;
    // Fields not set below keep their defaults: a session cookie, SameSite lax, neither Secure nor
    // HttpOnly. An empty domain is accepted here and refused only when the cookie is added.
    StoredCookie record;
    record.name = n;
    record.value = narrow(value ? value : L"");
    record.domain = narrow(domain ? domain : L"");
    // A missing path becomes "/". Left empty, it would match any path when DeleteCookie passes it
    // on.
    record.path = narrow(path && *path ? path : L"/");
    *cookie = new Cookie(record);
    return S_OK;
}

HRESULT CookieManager::CopyCookie(ICoreWebView2Cookie* from, ICoreWebView2Cookie** cookie) {
    if (!cookie) return E_POINTER;
    const StoredCookie* record = record_of(from);
    if (!record) return E_INVALIDARG;
    *cookie = new Cookie(*record);
    return S_OK;
}

// The list is read now and handed over later, from the loop.
HRESULT CookieManager::GetCookies(LPCWSTR uri, ICoreWebView2GetCookiesCompletedHandler* handler) {
    if (HRESULT hr = check_thread(environment_->thread(), "GetCookies"); FAILED(hr)) return hr;
    if (!handler) return E_INVALIDARG;
    // A null or empty address asks for all live cookies. Those set after this point do not appear
    // in the answer.
    auto list = Ref<CookieList>::adopt(new CookieList(environment_->cookies().list(narrow(uri ? uri : L""))));
    Ref<ICoreWebView2GetCookiesCompletedHandler> done(handler);
    // As when the browser process goes while it lists: the call succeeded
    // and its completion never comes.
    if (Runtime::get().choices().cookie_answers_lost) {
        Runtime::get().log("cookies-answer-lost");
        return S_OK;
    }
    // The captured references keep the handler and the list alive until the loop runs this, even
    // if the caller has released its own.
    environment_->thread().post([done, list] { done->Invoke(S_OK, list.get()); });
    return S_OK;
}

// Fails without a domain; a cookie the store refuses (SameSite None without
// Secure) is dropped silently, as the browser drops it.
HRESULT CookieManager::AddOrUpdateCookie(ICoreWebView2Cookie* cookie) {
    if (HRESULT hr = check_thread(environment_->thread(), "AddOrUpdateCookie"); FAILED(hr)) return hr;
    const StoredCookie* record = record_of(cookie);
    if (!record) return E_INVALIDARG;
    // The store would refuse this too, but only with a text for the log; tested here, it reaches
    // the caller as an error.
    if (record->domain.empty()) return E_INVALIDARG;
    const std::string refused = environment_->cookies().set(*record);
    // An empty text also comes back when an expired record removed a cookie, so a removal made
    // this way is logged as cookie-set.
    Runtime::get().log(refused.empty() ? "cookie-set " + describe(*record)
                                       : "cookie-rejected " + record->name + ": " + refused);
    return S_OK;
}

HRESULT CookieManager::DeleteCookie(ICoreWebView2Cookie* cookie) {
    if (HRESULT hr = check_thread(environment_->thread(), "DeleteCookie"); FAILED(hr)) return hr;
    const StoredCookie* record = record_of(cookie);
    if (!record) return E_INVALIDARG;
    // The converted strings are temporaries that last until the call returns, which is long enough
    // as the callee makes its own narrow copies.
    return DeleteCookiesWithDomainAndPath(widen(record->name).c_str(), widen(record->domain).c_str(),
                                          widen(record->path).c_str());
}

HRESULT CookieManager::DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) {
    if (HRESULT hr = check_thread(environment_->thread(), "DeleteCookiesWithDomainAndPath"); FAILED(hr))
        return hr;
    // The name is required; domain and path may be null or empty, and then match any.
    if (!name || !*name) return E_INVALIDARG;
    const std::string n = narrow(name), d = narrow(domain ? domain : L""), p = narrow(path ? path : L"");
    environment_->cookies().remove(n, d, p);
    // Logged whether or not a cookie matched.
    Runtime::get().log("cookie-deleted " + n + " " + d + " " + p);
    return S_OK;
}

HRESULT CookieManager::DeleteAllCookies() {
    if (HRESULT hr = check_thread(environment_->thread(), "DeleteAllCookies"); FAILED(hr)) return hr;
    // Empties the whole profile, so other views of the same data folder lose their cookies too.
    environment_->cookies().clear();
    Runtime::get().log("cookies-deleted");
    return S_OK;
}

}  // namespace standin
