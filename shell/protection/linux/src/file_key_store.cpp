// The fallback key store: a key file readable by the user only, bound to
// this machine by its machine id.

#include <cctype>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "shell/os.hpp"
#include "shell/protection/sealing_protection.hpp"
#include "sodium_library.hpp"

namespace shell {

namespace {

constexpr const char* key_file_name = "data-protection.key";
// These 7 bytes and the 32 of the key make a file of exactly 39 bytes.
constexpr std::string_view key_file_magic = "SPKEY1\n";
// Part of the key derivation: with another label, data sealed before would no longer open.
constexpr std::string_view binding_label = "shell data protection: machine binding";

// Keeps the line break at the end of an id file out of the key derivation.
std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// The contents of the first machine id file that reads non-empty.
Result<std::string> machine_id(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        auto text = os::read_file(file);
        // A file that is unreadable or blank passes the turn to the next. The order of the files
        // matters, since another id gives another key.
        if (text && !trimmed(*text).empty()) return trimmed(*text);
    }
    return error("machine id: none readable");
}

Result<ProtectionKey> decode_key_file(std::string_view bytes) {
    ProtectionKey key{};
    // The exact size is checked before the copy, so a file cut short or with extra bytes is
    // refused.
    if (!bytes.starts_with(key_file_magic) || bytes.size() != key_file_magic.size() + key.size())
        return error("key file: not a key file");
    std::memcpy(key.data(), bytes.data() + key_file_magic.size(), key.size());
    return key;
}

std::string encode_key_file(const ProtectionKey& key) {
    std::string bytes(key_file_magic);
    bytes.append(reinterpret_cast<const char*>(key.data()), key.size());
    return bytes;
}

// Makes a new key file, unless another thread or process got there first:
// the complete file is put in place without replacing one that exists.
Result<void> create_key_file(const std::filesystem::path& file, const Sodium& sodium) {
    // With an error code the call reports failure as a value instead of throwing, and a folder
    // that already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return error("key file: mkdir: " + ec.message());
    ProtectionKey key{};
    sodium.randombytes_buf(key.data(), key.size());
    auto created = os::create_whole(file, encode_key_file(key), {.private_to_user = true});
    // Wiped before the result is looked at, so that the failure path clears the key as well.
    wipe(key.data(), key.size());
    if (!created) return error("key file: " + created.error());
    return success();
}

// Derives the key at the first successful call and keeps it until destruction. Failures are not
// kept, so a later call tries again from the start. The mutex is held for the whole of key(), so
// threads sharing one store derive the key once.
class FileKeyStore final : public KeyStore {
public:
    FileKeyStore(std::filesystem::path dir, std::vector<std::filesystem::path> machine_id_files)
        : file_(std::move(dir) / key_file_name), machine_id_files_(std::move(machine_id_files)) {}
    ~FileKeyStore() override {
        if (key_) wipe(key_->data(), key_->size());
    }

    std::uint8_t id() const override { return file_store_id; }
    std::string describe() override { return "key file " + file_.string(); }

    Result<ProtectionKey> key(bool create) override {
        std::lock_guard lock(mutex_);
        if (key_) return *key_;
        auto sodium = load_sodium();
        if (!sodium) return sodium.err();
        // Asked for before the key file is touched, so that no new file is made when no machine id
        // can be read.
        auto machine = machine_id(machine_id_files_);
        if (!machine) return machine.err();
        auto stored = read_key_file(create, **sodium);
        if (!stored) return stored.err();
        // Only the derived key is kept and handed out. The key as stored in the file is wiped
        // right after.
        key_ = bind_to_machine(*stored, *machine, **sodium);
        wipe(stored->data(), stored->size());
        return *key_;
    }

private:
    Result<ProtectionKey> read_key_file(bool create, const Sodium& sodium) {
        auto bytes = os::read_file(file_);
        // A file that exists but cannot be read is not taken for a missing one; its read error is
        // returned below and no new key is made.
        if (!bytes && create && !std::filesystem::exists(file_)) {
            auto created = create_key_file(file_, sodium);
            if (!created) return created.err();
            // Read back from disk, so that the key used is the one in the file, even if another
            // process put it there first.
            bytes = os::read_file(file_);
        }
        if (!bytes) return error("key file: " + bytes.error());
        return decode_key_file(*bytes);
    }

    static ProtectionKey bind_to_machine(const ProtectionKey& stored, const std::string& machine,
                                         const Sodium& sodium) {
        // Hashes label, zero byte and machine id with the stored key as the hash key. The same
        // file and id give the same result on each start, and a change in either gives a different
        // key. The zero byte marks where the label ends and the id begins.
        std::string message(binding_label);
        message += '\0';
        message += machine;
        ProtectionKey key{};
        sodium.crypto_generichash(key.data(), key.size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                  stored.data(), stored.size());
        return key;
    }

    std::filesystem::path file_;
    std::vector<std::filesystem::path> machine_id_files_;
    std::mutex mutex_;
    // Holds the derived key, empty until key() first succeeds; read and set under mutex_.
    std::optional<ProtectionKey> key_;
};

}  // namespace

std::shared_ptr<KeyStore> make_file_key_store(std::filesystem::path dir,
                                              std::vector<std::filesystem::path> machine_id_files) {
    return std::make_shared<FileKeyStore>(std::move(dir), std::move(machine_id_files));
}

}  // namespace shell
