// The desktop's proxy settings through GIO's proxy resolver, the one the web
// view follows. GIO is loaded at run time: the processes that ask (the
// update worker) map none of the desktop libraries otherwise.
#include <optional>
#include <string>
#include <string_view>

#include "shell/os.hpp"
#include "shell/system_proxy.hpp"

namespace shell::os {

namespace {

// GIO's own error record, as its header lays it out.
struct GioError {
    unsigned domain;
    int code;
    char* message;
};

struct Gio {
    void* (*default_resolver)() = nullptr;
    char** (*lookup)(void* resolver, const char* uri, void* cancellable, GioError** error) = nullptr;
    void (*free_strings)(char** strings) = nullptr;
    void (*free_error)(GioError* error) = nullptr;
    bool usable() const { return default_resolver && lookup && free_strings && free_error; }
};

template <class F>
void bind(const Library& library, F& entry, const char* name) {
    entry = reinterpret_cast<F>(library.symbol(name));
}

// Loaded once and kept: the resolver it gives is GIO's own for the process.
const Gio& gio() {
    static const Gio once = [] {
        Gio g;
        auto library = Library::load({"libgio-2.0.so.0"});
        if (!library) return g;
        bind(*library, g.default_resolver, "g_proxy_resolver_get_default");
        bind(*library, g.lookup, "g_proxy_resolver_lookup");
        bind(*library, g.free_strings, "g_strfreev");
        bind(*library, g.free_error, "g_error_free");
        return g;
    }();
    return once;
}

// GIO's answer in the form the caller takes: "direct://" is "direct", and
// "socks://" (any version) is SOCKS 5; schemes nobody here speaks are left
// out.
std::optional<std::string> usable_proxy(std::string_view uri) {
    if (uri == "direct://") return "direct";
    if (uri.starts_with("socks://")) return "socks5://" + std::string(uri.substr(8));
    for (std::string_view scheme : {"http://", "https://", "socks4://", "socks4a://", "socks5://"}) {
        if (uri.starts_with(scheme)) return std::string(uri);
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::string> system_proxies(const std::string& url) {
    const Gio& g = gio();
    if (!g.usable()) return {};
    GioError* failure = nullptr;
    char** found = g.lookup(g.default_resolver(), url.c_str(), nullptr, &failure);
    if (!found) {
        if (failure) g.free_error(failure);
        return {};
    }
    std::vector<std::string> proxies;
    for (char** p = found; *p; ++p) {
        if (auto proxy = usable_proxy(*p)) proxies.push_back(std::move(*proxy));
    }
    g.free_strings(found);
    return proxies;
}

}  // namespace shell::os
