/*
 * Opens libsodium at run time and copies the addresses of the functions it needs into a table that
 * callers share. load_sodium() tries each name, resolves every symbol, runs the library's own
 * initialisation and only then hands the table out. The function pointers are valid only while a
 * caller holds that shared pointer, because the last release unmaps the library.
 */
#include "sodium_library.hpp"

#include <dlfcn.h>

#include <cstring>
#include <string>

namespace shell {

namespace {

// The library's run-time names: the current ABI's, then the development link.
constexpr const char* library_names[] = {"libsodium.so.23", "libsodium.so"};

struct Loaded : Sodium {
    void* handle = nullptr;
    // Sodium has no virtual destructor; this one still runs because the shared pointer was made
    // for a Loaded and remembers that type after its conversion.
    ~Loaded() {
        if (handle) ::dlclose(handle);
    }
};

template <class F>
bool find(void* handle, const char* name, F& function) {
    function = reinterpret_cast<F>(::dlsym(handle, name));
    return function != nullptr;
}

std::string load_error() {
    const char* text = ::dlerror();
    return text ? text : "unknown error";
}

}  // namespace

Result<std::shared_ptr<const Sodium>> load_sodium() {
    auto loaded = std::make_shared<Loaded>();
    std::string why;
    for (const char* name : library_names) {
        loaded->handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (loaded->handle) break;
        // Read at once, since the next dlopen can replace the message; only the last name's reason
        // is reported.
        why = load_error();
    }
    if (!loaded->handle) return error("libsodium cannot be loaded: " + why);
    decltype(&::sodium_init) init = nullptr;
    // The chain stops at the first missing symbol, so load_error() describes that one.
    if (!find(loaded->handle, "sodium_init", init) ||
        !find(loaded->handle, "randombytes_buf", loaded->randombytes_buf) ||
        !find(loaded->handle, "crypto_generichash", loaded->crypto_generichash) ||
        !find(loaded->handle, "sodium_hex2bin", loaded->sodium_hex2bin) ||
        !find(loaded->handle, "sodium_bin2hex", loaded->sodium_bin2hex) ||
        !find(loaded->handle, "crypto_aead_xchacha20poly1305_ietf_encrypt", loaded->aead_encrypt) ||
        !find(loaded->handle, "crypto_aead_xchacha20poly1305_ietf_decrypt", loaded->aead_decrypt))
        return error("libsodium cannot be loaded: " + load_error());
    // sodium_init returns 1 when the library was already initialised, so only a negative value is
    // a failure.
    if (init() < 0) return error("libsodium cannot be initialised");
    return std::shared_ptr<const Sodium>(std::move(loaded));
}

void wipe(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace shell
