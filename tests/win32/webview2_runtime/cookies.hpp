/*
 * Gives the code under test access to cookies through three COM objects. The manager makes and
 * looks up cookies, a list holds a batch of records, and a cookie wraps a single record. Lists and
 * cookies hold their records by value, so a put_ method edits just the copy inside that one
 * object. The string getters first run the own-thread check, then widen the record's narrow text
 * into a string for the caller.
 */
#pragma once
// The cookie manager over the profile's store, and its cookie and list
// objects (ICoreWebView2CookieManager, ICoreWebView2Cookie,
// ICoreWebView2CookieList).

#include <vector>

#include "controller.hpp"

namespace standin {

// A cookie object: a copy of a record, which changes nothing in the store
// until AddOrUpdateCookie.
class Cookie final : public Object<ICoreWebView2Cookie> {
public:
    // Takes the record by value and moves it in, so the cookie owns its copy and the caller's
    // record can change or go without effect here.
    explicit Cookie(StoredCookie record) : record_(std::move(record)) {}
    // Refers to the cookie's own copy: valid only while the cookie lives, and later put_ calls
    // show through it.
    const StoredCookie& record() const { return record_; }

    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) override {
        STANDIN_OWN_THREAD("get_Name");
        return co_string(widen(record_.name), name);
    }
    HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* value) override {
        STANDIN_OWN_THREAD("get_Value");
        return co_string(widen(record_.value), value);
    }
    HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR value) override;
    HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* domain) override {
        STANDIN_OWN_THREAD("get_Domain");
        return co_string(widen(record_.domain), domain);
    }
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* path) override {
        STANDIN_OWN_THREAD("get_Path");
        return co_string(widen(record_.path), path);
    }
    HRESULT STDMETHODCALLTYPE get_Expires(double* expires) override;
    HRESULT STDMETHODCALLTYPE put_Expires(double expires) override;
    HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsHttpOnly");
        return flag(record_.http_only, value);
    }
    HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL value) override {
        // BOOL is an int, so whatever is not FALSE counts as set: 2 is stored as true.
        record_.http_only = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* kind) override;
    HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind) override;
    HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsSecure");
        return flag(record_.secure, value);
    }
    HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL value) override {
        record_.secure = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* value) override {
        STANDIN_OWN_THREAD("get_IsSession");
        // Asked of the record on each call; the cookie keeps no session flag of its own, and the
        // class has no setter for one.
        return flag(record_.session(), value);
    }

private:
    // Matches a single interface ID; an interface added to this class needs its ID accepted here
    // as well.
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2Cookie); }
    static HRESULT flag(bool v, BOOL* out);
    StoredCookie record_;
};

class CookieList final : public Object<ICoreWebView2CookieList> {
public:
    explicit CookieList(std::vector<StoredCookie> cookies) : cookies_(std::move(cookies)) {}
    HRESULT STDMETHODCALLTYPE get_Count(UINT32* count) override;
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT32 index, ICoreWebView2Cookie** cookie) override;

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2CookieList); }
    // Plain records, not cookie objects, so the list holds no references to cookies it hands out.
    std::vector<StoredCookie> cookies_;
};

// Every change the code under test makes is logged: "cookie-set <cookie>",
// "cookie-rejected <name>: <why>", "cookie-deleted <name> <domain> <path>".
class CookieManager final : public Object<ICoreWebView2CookieManager> {
public:
    explicit CookieManager(Environment& environment) : environment_(&environment) {}

    HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                           ICoreWebView2Cookie** cookie) override;
    HRESULT STDMETHODCALLTYPE CopyCookie(ICoreWebView2Cookie* from, ICoreWebView2Cookie** cookie) override;
    HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR uri,
                                         ICoreWebView2GetCookiesCompletedHandler* handler) override;
    HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override;
    HRESULT STDMETHODCALLTYPE DeleteCookie(ICoreWebView2Cookie* cookie) override;
    STANDIN_NOT_MODELLED(DeleteCookies, LPCWSTR, LPCWSTR)
    HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain,
                                                             LPCWSTR path) override;
    HRESULT STDMETHODCALLTYPE DeleteAllCookies() override;

private:
    bool answers(REFIID riid) const override { return IsEqualIID(riid, IID_ICoreWebView2CookieManager); }
    // The record behind a cookie object the stand-in made; null for others.
    static const StoredCookie* record_of(ICoreWebView2Cookie* cookie);

    // A counted reference: it keeps the environment alive for as long as the manager exists, even
    // if the host lets go of it first.
    Ref<Environment> environment_;
};

}  // namespace standin
