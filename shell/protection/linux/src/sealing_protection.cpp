// The DataProtection that seals with the first usable key store and opens
// with the store each header names.
#include <mutex>
#include <optional>

#include "sealing.hpp"

namespace shell {

namespace {

// Sealing and opening choose their store differently: protect() uses the one store picked for this
// object, while unprotect() follows the id in the data's header.
class SealingProtection final : public DataProtection {
public:
    explicit SealingProtection(std::vector<std::shared_ptr<KeyStore>> stores) : stores_(std::move(stores)) {}

    Result<std::string> protect(std::string_view plain) override {
        auto store = sealing_store();
        if (!store) return store.err();
        // The key is requested anew for each call and not kept here, so this can fail even though
        // the store gave a key when it was chosen.
        auto key = (*store)->key(true);
        if (!key) return key.err();
        return sealing::seal(plain, (*store)->id(), *key);
    }

    Result<std::string> unprotect(std::string_view bytes) override {
        // Bytes without the seal's header come back unchanged as a success, so the result does not
        // tell a caller whether anything was opened.
        if (!sealing::is_sealed(bytes)) return std::string(bytes);
        auto id = sealing::store_id(bytes);
        if (!id) return error("sealed data: unknown format");
        // The search covers every store, not just the chosen one, so data still opens after a
        // different store has become the first usable one.
        KeyStore* store = store_with_id(*id);
        if (!store) return error("sealed data: unknown key store " + std::to_string(*id));
        auto key = store->key(false);
        if (!key) return key.err();
        return sealing::open(bytes, *key);
    }

    std::string describe() override {
        auto store = sealing_store();
        if (!store) return store.error();
        // The reasons are read without the lock: only choose() adds to them, and it has finished
        // by now and does not run again.
        std::string text = (*store)->describe();
        // Say why the stores before it were passed over.
        for (const auto& reason : passed_over_) text += " (" + reason + ")";
        return text;
    }

private:
    // Chosen once: the first store that gives a key.
    Result<KeyStore*> sealing_store() {
        std::lock_guard lock(mutex_);
        // This tests the optional, not the result inside it, so a failure is remembered too and
        // later calls return the same error without asking the stores again.
        if (!chosen_) chosen_ = choose();
        return *chosen_;
    }

    Result<KeyStore*> choose() {
        std::string reasons;
        for (const auto& store : stores_) {
            auto key = store->key(true);
            if (key) return store.get();
            passed_over_.push_back(key.error());
            // Two stores failing with "a" and "b" give "no key store: a; b".
            reasons += (reasons.empty() ? "" : "; ") + passed_over_.back();
        }
        return error("no key store: " + reasons);
    }

    KeyStore* store_with_id(std::uint8_t id) {
        for (const auto& store : stores_)
            if (store->id() == id) return store.get();
        return nullptr;
    }

    std::vector<std::shared_ptr<KeyStore>> stores_;
    std::mutex mutex_;
    std::optional<Result<KeyStore*>> chosen_;
    std::vector<std::string> passed_over_;
};

}  // namespace

std::shared_ptr<DataProtection> make_sealing_protection(std::vector<std::shared_ptr<KeyStore>> stores) {
    return std::make_shared<SealingProtection>(std::move(stores));
}

namespace {
// The application the folder belongs to: its last name ("…/io.example.app/" included).
std::string application_of(const std::filesystem::path& app_data_dir) {
    const auto name =
        app_data_dir.has_filename() ? app_data_dir.filename() : app_data_dir.parent_path().filename();
    return name.empty() ? app_data_dir.string() : name.string();
}
}  // namespace

std::shared_ptr<DataProtection> make_user_protection(const std::filesystem::path& app_data_dir) {
    // The order is the preference: the file store is asked for a sealing key only when the keyring
    // store gives none.
    return make_sealing_protection(
        {make_keyring_key_store(application_of(app_data_dir)), make_file_key_store(app_data_dir)});
}

}  // namespace shell
