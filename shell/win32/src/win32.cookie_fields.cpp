/*
 * Copies cookies value by value between WebView2's fields and the shell's record, leaving the
 * expiry to the conversions of win32.cookie_time.
 */
#include "win32.cookie_fields.hpp"

#include "win32.cookie_time.hpp"

namespace shell::win32 {

Cookie cookie_from_fields(const WebView2CookieFields& fields) {
    Cookie out;
    out.name = fields.name;
    out.value = fields.value;
    out.domain = fields.domain;
    out.path = fields.path;
    // The -1 never becomes a time: it is passed only when there is no expiry, and then the session
    // flag is true.
    out.expires = expiry_from_seconds(fields.expires.value_or(-1), !fields.expires.has_value());
    out.secure = fields.secure.value_or(false);
    out.http_only = fields.http_only.value_or(false);
    out.same_site = fields.same_site;
    return out;
}

Result<WebView2CookieFields> fields_from_cookie(const Cookie& cookie) {
    if (!cookie.domain || cookie.domain->empty()) return error("no domain");
    WebView2CookieFields fields;
    fields.name = cookie.name;
    fields.value = cookie.value;
    fields.domain = *cookie.domain;
    fields.path = cookie.path.value_or("/");
    // A session expiry converts to nullopt, so it ends up the same as no expiry.
    if (cookie.expires) fields.expires = seconds_from_expiry(*cookie.expires);
    fields.secure = cookie.secure;
    fields.http_only = cookie.http_only;
    fields.same_site = cookie.same_site;
    return fields;
}

}  // namespace shell::win32
