/*
 * Translates cookies between the shell's record and libsoup's, and reads and writes them through
 * WebKit's asynchronous cookie manager. Listing moves the caller's callback to the heap, and
 * got_all_cookies converts the answer, calls it and frees it. Adding converts first, so a record
 * that cannot be expressed is logged and never reaches the store. Times cross as microseconds
 * since the Unix epoch, and a cookie without an expiry stays a session cookie in both directions.
 */
#include "gtk.cookies.hpp"

#include <cstdio>
#include <memory>

namespace shell::gtk {

namespace {

using std::chrono::microseconds;

CookieTime to_cookie_time(GDateTime* when) {
    const gint64 seconds = g_date_time_to_unix(when);
    const gint64 micros = g_date_time_get_microsecond(when);
    // The two parts are joined as one count: 5 s and 250000 µs give 5250000.
    return CookieTime(microseconds(seconds * 1000000 + micros));
}

// An instant as a UTC GDateTime; whole microseconds kept.
GDateTime* to_date_time(CookieTime when) {
    const auto micros = when.time_since_epoch().count();
    auto seconds = micros / 1000000;
    auto rest = micros % 1000000;
    // Division truncates toward zero, so an instant before 1970 leaves a negative rest. Borrowing
    // one second fixes that: -1 µs gives 0 s and -1, which becomes -1 s and 999999 µs.
    if (rest < 0) {
        rest += 1000000;
        seconds -= 1;
    }
    GDateTime* base = g_date_time_new_from_unix_utc(seconds);
    // GLib returns null for seconds outside the years it can represent; soup_from_cookie turns
    // that into an error.
    if (!base) return nullptr;
    GDateTime* exact = g_date_time_add(base, rest);
    g_date_time_unref(base);
    return exact;
}

SameSite from_soup(SoupSameSitePolicy policy) {
    switch (policy) {
        case SOUP_SAME_SITE_POLICY_STRICT:
            return SameSite::strict;
        case SOUP_SAME_SITE_POLICY_LAX:
            return SameSite::lax;
        case SOUP_SAME_SITE_POLICY_NONE:
            break;
    }
    // Reached for NONE and for a value outside the known policies; with no default label, the
    // compiler can still warn about a new enumerator.
    return SameSite::none;
}

SoupSameSitePolicy to_soup(SameSite same_site) {
    switch (same_site) {
        case SameSite::strict:
            return SOUP_SAME_SITE_POLICY_STRICT;
        case SameSite::lax:
            return SOUP_SAME_SITE_POLICY_LAX;
        case SameSite::none:
            break;
    }
    return SOUP_SAME_SITE_POLICY_NONE;
}

using Done = std::function<void(Result<std::vector<Cookie>>)>;

void got_all_cookies(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes back the callback allocated in list_cookies, so it is freed on the error path as well.
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    GError* err = nullptr;
    GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &err);
    // The error is tested rather than the list, because an empty store also gives a null list,
    // which is a valid empty result.
    if (err) {
        (*done)(error(err->message));
        g_error_free(err);
        return;
    }
    std::vector<Cookie> cookies;
    for (GList* it = list; it; it = it->next)
        cookies.push_back(cookie_from_soup(static_cast<SoupCookie*>(it->data)));
    // The records hold their own copies of the strings, so the list and its cookies can go before
    // the callback runs.
    g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    (*done)(std::move(cookies));
}

void added_cookie(GObject* source, GAsyncResult* result, gpointer) {
    GError* err = nullptr;
    if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &err)) {
        std::fprintf(stderr, "[shell] add cookie: %s\n", err ? err->message : "refused");
        g_clear_error(&err);
    }
}

}  // namespace

Cookie cookie_from_soup(SoupCookie* soup) {
    Cookie c;
    c.name = soup_cookie_get_name(soup);
    c.value = soup_cookie_get_value(soup);
    // A missing domain or path leaves the field unset instead of building a string from null.
    if (const char* domain = soup_cookie_get_domain(soup)) c.domain = domain;
    if (const char* path = soup_cookie_get_path(soup)) c.path = path;
    if (GDateTime* expires = soup_cookie_get_expires(soup)) {
        c.expires = to_cookie_time(expires);
    } else {
        c.expires = SessionExpiry{};
    }
    c.secure = soup_cookie_get_secure(soup) != FALSE;
    c.http_only = soup_cookie_get_http_only(soup) != FALSE;
    // libsoup keeps no "absent": a cookie set without SameSite reads as None.
    c.same_site = from_soup(soup_cookie_get_same_site_policy(soup));
    return c;
}

// On success the caller owns the cookie and must release it with soup_cookie_free.
Result<SoupCookie*> soup_from_cookie(const Cookie& c) {
    if (!c.domain || c.domain->empty()) return error("cookie `" + c.name + "` has no domain");
    const std::string path = c.path.value_or("/");
    // A maximum age of -1 makes a session cookie, so both an absent expiry and SessionExpiry need
    // no further step.
    SoupCookie* soup = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain->c_str(), path.c_str(), -1);
    if (c.expires) {
        if (auto* when = std::get_if<CookieTime>(&*c.expires)) {
            GDateTime* expires = to_date_time(*when);
            if (!expires) {
                // The cookie already exists here, so it must be freed before the error returns.
                soup_cookie_free(soup);
                return error("cookie `" + c.name + "` has an expiry outside the calendar");
            }
            soup_cookie_set_expires(soup, expires);
            g_date_time_unref(expires);
        }
    }
    // Only attributes present in the record are set; the others keep libsoup's defaults.
    if (c.secure) soup_cookie_set_secure(soup, *c.secure);
    if (c.http_only) soup_cookie_set_http_only(soup, *c.http_only);
    if (c.same_site) soup_cookie_set_same_site_policy(soup, to_soup(*c.same_site));
    return soup;
}

void list_cookies(WebKitCookieManager* manager, Done done) {
    webkit_cookie_manager_get_all_cookies(manager, nullptr, got_all_cookies, new Done(std::move(done)));
}

void add_cookie(WebKitCookieManager* manager, const Cookie& cookie) {
    auto soup = soup_from_cookie(cookie);
    if (!soup) {
        std::fprintf(stderr, "[shell] add cookie: %s\n", soup.error().c_str());
        return;
    }
    webkit_cookie_manager_add_cookie(manager, *soup, nullptr, added_cookie, nullptr);
    // This function owns the converted cookie and releases it without waiting for added_cookie,
    // which uses only the manager and the result.
    soup_cookie_free(*soup);
}

}  // namespace shell::gtk
