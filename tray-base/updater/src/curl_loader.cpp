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

struct Loaded {
    std::optional<shell::os::Library> library;
    std::string error;
};

// Loaded once and never unloaded: the process that loads it is short-lived.
const Loaded& loaded() {
    static const Loaded once = [] {
        Loaded l;
        auto library = shell::os::Library::load({"libcurl.so.4", "libcurl-gnutls.so.4"});
        if (library) {
            l.library = *library;
        } else {
            l.error = library.error();
        }
        return l;
    }();
    return once;
}

}  // namespace

// The library's own `name`, or null when it is not there.
template <class F>
F entry(const char* name) {
    const auto& l = loaded();
    return l.library ? reinterpret_cast<F>(l.library->symbol(name)) : nullptr;
}

std::string http_library_error() { return loaded().error; }

}  // namespace tray_base::updater

using tray_base::updater::entry;

// Resolves the library's function of the same name once per function.
#define CURL_ENTRY(name) static const auto real = entry<decltype(&::name)>(#name)

CURLcode curl_global_init(long flags) {
    CURL_ENTRY(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    CURL_ENTRY(curl_easy_init);
    return real ? real() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
    CURL_ENTRY(curl_easy_cleanup);
    if (real) real(curl);
}

// The option's number tells the type of its one argument.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    CURL_ENTRY(curl_easy_setopt);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = real(curl, option, va_arg(args, long));
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        rc = real(curl, option, va_arg(args, curl_off_t));
    } else {
        rc = real(curl, option, va_arg(args, void*));  // data, function or blob pointer
    }
    va_end(args);
    return rc;
}

// Every piece of information is read through one pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    CURL_ENTRY(curl_easy_getinfo);
    if (!real) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode rc = real(curl, info, va_arg(args, void*));
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* curl) {
    CURL_ENTRY(curl_easy_perform);
    return real ? real(curl) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    CURL_ENTRY(curl_easy_strerror);
    return real ? real(code) : "the HTTP library is not loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    CURL_ENTRY(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    CURL_ENTRY(curl_slist_free_all);
    if (real) real(list);
}

void curl_free(void* p) {
    CURL_ENTRY(curl_free);
    if (real) real(p);
}

CURLU* curl_url() {
    CURL_ENTRY(curl_url);
    return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
    CURL_ENTRY(curl_url_cleanup);
    if (real) real(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
    CURL_ENTRY(curl_url_set);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
    CURL_ENTRY(curl_url_get);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}
