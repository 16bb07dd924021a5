// The preferred key store: an item in the default collection of the user's
// Secret Service keyring. libsecret's calls block, and the service may hold
// a call for ever behind a password prompt, so every exchange runs on a
// helper thread that is waited for only up to the time-out and otherwise
// abandoned.
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/protection/sealing_protection.hpp"
#include "shell/thread.hpp"
#include "sodium_library.hpp"

namespace shell {

namespace {

const SecretSchema key_schema = {
    "shell.DataProtection.Key",
    SECRET_SCHEMA_NONE,
    {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

// What one exchange with the keyring found.
struct Lookup {
    enum class Kind { found, missing, unavailable } kind = Kind::unavailable;
    ProtectionKey key{};
    std::string reason;  // unavailable: why
};

Lookup unavailable(std::string reason) { return {Lookup::Kind::unavailable, {}, std::move(reason)}; }

std::string take_message(GError* error, const char* fallback) {
    std::string text = error ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// Holds a GObject reference for the length of a scope.
template <class T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) g_object_unref(p);
    }
};

std::optional<ProtectionKey> key_from_hex(const char* hex, const Sodium& sodium) {
    ProtectionKey key{};
    size_t length = 0;
    if (!hex ||
        sodium.sodium_hex2bin(key.data(), key.size(), hex, std::strlen(hex), nullptr, &length, nullptr) !=
            0 ||
        length != key.size())
        return std::nullopt;
    return key;
}

std::optional<ProtectionKey> find_key(SecretCollection* collection, GHashTable* attributes,
                                      const Sodium& sodium, GError** error) {
    GList* items = secret_collection_search_sync(collection, &key_schema, attributes,
                                                 SECRET_SEARCH_LOAD_SECRETS, nullptr, error);
    std::optional<ProtectionKey> key;
    for (GList* item = items; item && !key; item = item->next) {
        SecretValue* value = secret_item_get_secret(SECRET_ITEM(item->data));
        if (!value) continue;
        key = key_from_hex(secret_value_get_text(value), sodium);
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    return key;
}

Lookup store_new_key(const std::string& application, GHashTable* attributes, const Sodium& sodium) {
    Lookup made{Lookup::Kind::found, {}, {}};
    sodium.randombytes_buf(made.key.data(), made.key.size());
    char hex[2 * sizeof(ProtectionKey) + 1];
    sodium.sodium_bin2hex(hex, sizeof hex, made.key.data(), made.key.size());
    GError* error = nullptr;
    const std::string label = application + " data protection key";
    const bool stored = secret_password_storev_sync(&key_schema, attributes, SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), hex, nullptr, &error);
    wipe(hex, sizeof hex);
    if (!stored) return unavailable(take_message(error, "the key cannot be stored"));
    return made;
}

// The whole exchange, on the helper thread: connect, check that the default
// collection exists and is unlocked (nothing here may raise a prompt), look
// the key up and, when asked to, store a new one.
Lookup exchange(const std::string& application, bool create, const Sodium& sodium) {
    GError* error = nullptr;
    Ref<SecretService> service{secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error)};
    if (!service.p) return unavailable(take_message(error, "no Secret Service"));
    Ref<SecretCollection> collection{secret_collection_for_alias_sync(
        service.p, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error)};
    if (!collection.p) return unavailable(take_message(error, "no default collection"));
    if (secret_collection_get_locked(collection.p)) return unavailable("the default collection is locked");

    GHashTable* attributes =
        secret_attributes_build(&key_schema, "application", application.c_str(), nullptr);
    Lookup result;
    if (auto key = find_key(collection.p, attributes, sodium, &error)) {
        result = {Lookup::Kind::found, *key, {}};
    } else if (error) {
        result = unavailable(take_message(error, ""));
    } else if (create) {
        result = store_new_key(application, attributes, sodium);
    } else {
        result = {Lookup::Kind::missing, {}, {}};
    }
    g_hash_table_unref(attributes);
    return result;
}

// The exchange with the library loaded for it. The service's proxy is let
// go afterwards: the store asks once and keeps the key.
Lookup exchange_once(const std::string& application, bool create) {
    auto sodium = load_sodium();
    if (!sodium) return unavailable(sodium.error());
    Lookup lookup = exchange(application, create, **sodium);
    secret_service_disconnect();
    return lookup;
}

// Where the helper thread leaves its answer; shared so that an abandoned
// helper still writes into live memory.
struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Lookup> lookup;
};

Lookup bounded_exchange(const std::string& application, bool create, std::chrono::milliseconds timeout) {
    auto answer = std::make_shared<Answer>();
    auto started = start_thread("keyring", [answer, application, create] {
        Lookup lookup = exchange_once(application, create);
        std::lock_guard lock(answer->mutex);
        answer->lookup = std::move(lookup);
        answer->ready.notify_all();
    });
    if (!started) return unavailable("keyring thread: " + started.error());
    std::unique_lock lock(answer->mutex);
    if (!answer->ready.wait_for(lock, timeout, [&] { return answer->lookup.has_value(); }))
        return unavailable("no answer from the Secret Service");
    return std::move(*answer->lookup);
}

class KeyringKeyStore final : public KeyStore {
public:
    KeyringKeyStore(std::string application, std::chrono::milliseconds timeout)
        : application_(std::move(application)), timeout_(timeout) {}
    ~KeyringKeyStore() override {
        if (key_) wipe(key_->data(), key_->size());
    }

    std::uint8_t id() const override { return keyring_store_id; }
    std::string describe() override { return "Secret Service keyring"; }

    Result<ProtectionKey> key(bool create) override {
        std::lock_guard lock(mutex_);
        if (key_) return *key_;
        // A service that failed or stayed silent once is not asked again.
        if (unavailable_) return error(*unavailable_);
        Lookup lookup = bounded_exchange(application_, create, timeout_);
        switch (lookup.kind) {
            case Lookup::Kind::found:
                key_ = lookup.key;
                return *key_;
            case Lookup::Kind::missing:
                return error("keyring: no key stored");
            case Lookup::Kind::unavailable:
                break;
        }
        unavailable_ = "keyring: " + lookup.reason;
        return error(*unavailable_);
    }

private:
    std::string application_;
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::optional<ProtectionKey> key_;
    std::optional<std::string> unavailable_;
};

}  // namespace

std::shared_ptr<KeyStore> make_keyring_key_store(std::string application, std::chrono::milliseconds timeout) {
    return std::make_shared<KeyringKeyStore>(std::move(application), timeout);
}

}  // namespace shell
