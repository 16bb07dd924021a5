// The HTTP client's entry points, loaded from the shared library on first
// use. The executable does not name the library as a dependency, so the
// library and its TLS stack are mapped only in the process that makes a
// request: the update worker, never the resident application.
//
// Each function below stands in for the client's own and forwards to it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <optional>
#include <string>

#include "http_library.hpp"
#include "shell/os.hpp"

namespace tray_base::updater {

namespace {

struct CurlApi {
    std::optional<shell::os::Library> library;
    std::string error;
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
};

template <class F>
bool bind(const shell::os::Library& library, F& function, const char* name) {
    function = reinterpret_cast<F>(library.symbol(name));
    return function != nullptr;
}

CurlApi load() {
    CurlApi api;
    auto library = shell::os::Library::load({"libcurl.so.4", "libcurl-gnutls.so.4"});
    if (!library) {
        api.error = library.error();
        return api;
    }
    const auto& l = *library;
    const bool complete = bind(l, api.global_init, "curl_global_init") &&
                          bind(l, api.easy_init, "curl_easy_init") &&
                          bind(l, api.easy_cleanup, "curl_easy_cleanup") &&
                          bind(l, api.easy_setopt, "curl_easy_setopt") &&
                          bind(l, api.easy_getinfo, "curl_easy_getinfo") &&
                          bind(l, api.easy_perform, "curl_easy_perform") &&
                          bind(l, api.easy_strerror, "curl_easy_strerror") &&
                          bind(l, api.slist_append, "curl_slist_append") &&
                          bind(l, api.slist_free_all, "curl_slist_free_all");
    if (!complete) {
        api = CurlApi{};
        api.error = "the HTTP library lacks an entry point";
        return api;
    }
    api.library = std::move(*library);
    return api;
}

// Loaded once, never unloaded: the process that loads it is short-lived.
const CurlApi& api() {
    static const CurlApi loaded = load();
    return loaded;
}

}  // namespace

std::string http_library_error() { return api().error; }

}  // namespace tray_base::updater

using tray_base::updater::api;

CURLcode curl_global_init(long flags) { return api().global_init ? api().global_init(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return api().easy_init ? api().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* curl) {
    if (api().easy_cleanup) api().easy_cleanup(curl);
}

// The option's number tells the type of its one argument.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    if (!api().easy_setopt) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = api().easy_setopt(curl, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        rc = api().easy_setopt(curl, option, va_arg(args, curl_off_t));
    } else {
        rc = api().easy_setopt(curl, option, va_arg(args, void*));  // data, function or blob pointer
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    if (!api().easy_getinfo) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode rc = api().easy_getinfo(curl, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* curl) { return api().easy_perform ? api().easy_perform(curl) : CURLE_FAILED_INIT; }

const char* curl_easy_strerror(CURLcode code) {
    return api().easy_strerror ? api().easy_strerror(code) : "the HTTP library is not loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return api().slist_append ? api().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (api().slist_free_all) api().slist_free_all(list);
}
