// Per-user protection with the key file store and with stores of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "shell/os.hpp"
#include "shell/protection/sealing_protection.hpp"
#include "temp_dir.hpp"

namespace shell {
namespace {

using fotoloom::cookies::testing::TempDir;

// A store that hands out a fixed key, or refuses.
class FixedKeyStore final : public KeyStore {
public:
    // Every byte of the key is set to fill, so two stores with the same fill hold the same key and
    // can stand for the same store in two runs.
    FixedKeyStore(std::uint8_t id, unsigned char fill, bool available = true)
        : id_(id), available_(available) {
        key_.fill(fill);
    }
    std::uint8_t id() const override { return id_; }
    std::string describe() override { return "fixed store " + std::to_string(id_); }
    // Refused requests are counted too, which lets a test see how often an unavailable store was
    // asked. The bool makes no difference here.
    Result<ProtectionKey> key(bool) override {
        ++calls;
        if (!available_) return error("fixed store: unavailable");
        return key_;
    }
    int calls = 0;

private:
    std::uint8_t id_;
    bool available_;
    ProtectionKey key_{};
};

// Uses EXPECT because ASSERT returns without a value and does not compile in a function that
// returns one. The name lets one folder hold the ids of two machines.
std::filesystem::path write_machine_id(const TempDir& dir, const std::string& name, const std::string& id) {
    const auto file = dir.path() / name;
    EXPECT_TRUE(os::write_file(file, id + "\n").ok());
    return file;
}

// Calling this again for the same folder stands for the next run of the program: the new object
// shares only the files with the earlier one.
std::shared_ptr<DataProtection> file_protection(const std::filesystem::path& dir,
                                                const std::filesystem::path& machine_id_file) {
    return make_sealing_protection({make_file_key_store(dir, {machine_id_file})});
}

const std::string cookie_text = "[\n  {\n    \"name\": \"sid\"\n  }\n]";

class FileKeyStoreProtection : public ::testing::Test {
protected:
    // The members are initialized from top to bottom and each uses the ones above it, so their
    // order matters. The machine id lies outside "app", the folder given to the key store.
    TempDir dir;
    std::filesystem::path machine = write_machine_id(dir, "machine-id", "0123456789abcdef");
    std::shared_ptr<DataProtection> protection = file_protection(dir.path() / "app", machine);
};

TEST_F(FileKeyStoreProtection, RoundTripsAndHidesTheText) {
    auto sealed = protection->protect(cookie_text);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(sealed->find("sid"), std::string::npos);
    // The same text under the same key must give different bytes, or equal contents could be
    // recognized from the sealed form.
    EXPECT_NE(*sealed, *protection->protect(cookie_text)) << "every seal takes a fresh nonce";
    auto opened = protection->unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, cookie_text);
    EXPECT_EQ(*protection->unprotect(*protection->protect("")), "");
}

// Whether the crypto library is mapped into this process now.
bool sodium_mapped() {
    // The maps file lists each file mapped into the process with its path, so a loaded library
    // shows up by name. A maps file that cannot be read counts as not mapped.
    const auto maps = os::read_file("/proc/self/maps");
    return maps && maps->find("libsodium") != std::string::npos;
}

TEST_F(FileKeyStoreProtection, TheCryptoLibraryIsMappedOnlyWhileItIsUsed) {
    // The fixture has already built its protection object by now, so this also shows that building
    // one does not load the library.
    ASSERT_FALSE(sodium_mapped()) << "the process starts without it";
    auto sealed = protection->protect(cookie_text);  // makes the key, then seals
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_FALSE(sodium_mapped()) << "let go after sealing";
    EXPECT_EQ(*protection->unprotect(*sealed), cookie_text);
    EXPECT_FALSE(sodium_mapped()) << "let go after opening";
}

TEST_F(FileKeyStoreProtection, KeyFileIsPrivateAndReusedByTheNextRun) {
    auto sealed = protection->protect(cookie_text);
    ASSERT_TRUE(sealed.ok());
    const auto key_file = dir.path() / "app" / "data-protection.key";
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    // The mask removes the file type bits from the mode: a regular file with 0100600 gives 0600,
    // open to its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(protection->describe(), "key file " + key_file.string());

    // Opening works only if the new object takes the key from the file instead of making another.
    auto next_run = file_protection(dir.path() / "app", machine);
    EXPECT_EQ(*next_run->unprotect(*sealed), cookie_text);
}

TEST_F(FileKeyStoreProtection, PlainBytesAreReturnedAsTheyAre) {
    // "SPK", "x" and the empty text are shorter than the four bytes that stand before the version
    // byte, so the look for a header has to cope with short input.
    for (std::string plain :
         {std::string("[]"), cookie_text, std::string(""), std::string("SPK"), std::string("x")})
        EXPECT_EQ(*protection->unprotect(plain), plain);
    // The key file is made on first need, and passing plain bytes through must not count as one.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "app" / "data-protection.key"))
        << "reading plain text needs no key";
}

TEST_F(FileKeyStoreProtection, SealedBytesThatCannotBeOpenedAreAnError) {
    const std::string sealed = *protection->protect(cookie_text);

    // The machine id is the same and only the key folder differs, so the id alone must not be
    // enough to open the data.
    TempDir other_user;
    auto other_key = file_protection(other_user.path(), machine);
    EXPECT_FALSE(other_key->unprotect(sealed).ok()) << "another key";

    // The reverse case: the key file is the same and only the machine id differs. Both go into the
    // key, so a copied key file is of no use elsewhere.
    auto other_machine =
        file_protection(dir.path() / "app", write_machine_id(dir, "other-id", "fedcba9876543210"));
    EXPECT_FALSE(other_machine->unprotect(sealed).ok()) << "the same key file on another machine";

    std::string tampered = sealed;
    tampered.back() ^= 1;
    EXPECT_FALSE(protection->unprotect(tampered).ok()) << "changed content";
    std::string restamped = sealed;
    // Byte 5 names the store that sealed the data. This protection has no store with id 1, and it
    // must not try the one it has instead.
    restamped[5] = 1;  // claims the keyring sealed it
    EXPECT_FALSE(protection->unprotect(restamped).ok()) << "changed header";
    // The cut keeps bytes 0 to 5, with the version and store id, and 14 bytes more. The data is
    // still recognized as sealed and must be refused, not handed back as plain text.
    EXPECT_FALSE(protection->unprotect(sealed.substr(0, 20)).ok()) << "truncated";
    std::string future = sealed;
    // Byte 4 is the format version, so only that changes.
    future[4] = 2;
    EXPECT_FALSE(protection->unprotect(future).ok()) << "unknown format version";
}

TEST_F(FileKeyStoreProtection, NoMachineIdMeansNoKey) {
    // Nothing writes "missing-id". Sealing has to fail in that case, as a key made without the id
    // would not be tied to the machine.
    auto unbound = file_protection(dir.path() / "app", dir.path() / "missing-id");
    auto sealed = unbound->protect(cookie_text);
    ASSERT_FALSE(sealed.ok());
    // The text is a fixed prefix followed by the reason the one store gave.
    EXPECT_EQ(sealed.error(), "no key store: machine id: none readable");
}

TEST_F(FileKeyStoreProtection, UnreadableKeyFileIsAnErrorNotANewKey) {
    // The first call creates the key file, which is then overwritten. The second object has not
    // read the good key, so it has to face the damaged file.
    ASSERT_TRUE(protection->protect(cookie_text).ok());
    const auto key_file = dir.path() / "app" / "data-protection.key";
    ASSERT_TRUE(os::write_file(key_file, "garbage").ok());
    auto next_run = file_protection(dir.path() / "app", machine);
    EXPECT_FALSE(next_run->protect(cookie_text).ok());
    // Replacing the damaged file with a new key would close everything sealed under the old one
    // for good, so it must be left as found.
    EXPECT_EQ(*os::read_file(key_file), "garbage");
}

TEST(SealingProtection, SealsWithTheFirstAvailableStoreAndOpensWithTheNamedOne) {
    auto keyring_like = std::make_shared<FixedKeyStore>(1, 0x11, /*available=*/false);
    auto file_like = std::make_shared<FixedKeyStore>(2, 0x22);
    auto protection = make_sealing_protection({keyring_like, file_like});
    // The description names the chosen store, with the reason the earlier one was passed over in
    // brackets. Asking for it already makes the choice.
    EXPECT_EQ(protection->describe(), "fixed store 2 (fixed store: unavailable)");
    const std::string sealed = *protection->protect(cookie_text);
    EXPECT_EQ(sealed[5], 2) << "the header names the store";
    // describe() asked the first store once. protect() then kept to that choice, so the count is
    // still 1.
    EXPECT_EQ(keyring_like->calls, 1) << "the choice is made once";

    // A later run whose first store works seals with it yet still opens the file store's data.
    auto later = make_sealing_protection(
        {std::make_shared<FixedKeyStore>(1, 0x11), std::make_shared<FixedKeyStore>(2, 0x22)});
    // Byte 5 is 2, so the second store is asked although the first one works. It is a new object
    // with the same fill 0x22 and therefore the same key.
    EXPECT_EQ(*later->unprotect(sealed), cookie_text);
    // New data goes to the first store that works, which is now the one with id 1.
    EXPECT_EQ(later->protect("x")->at(5), 1);

    // The header asks for store 2 and the list holds only store 1, so opening fails even though a
    // key is at hand.
    auto without_that_store = make_sealing_protection({std::make_shared<FixedKeyStore>(1, 0x11)});
    EXPECT_FALSE(without_that_store->unprotect(sealed).ok());
}

TEST(SealingProtection, NoUsableStoreIsAnError) {
    auto protection = make_sealing_protection({std::make_shared<FixedKeyStore>(1, 0, false)});
    auto sealed = protection->protect(cookie_text);
    ASSERT_FALSE(sealed.ok());
    // With no store left to choose, protect reports the store's own reason and does not return the
    // text unsealed.
    EXPECT_EQ(sealed.error(), "no key store: fixed store: unavailable");
}

TEST(UserProtection, FallsBackToTheKeyFileWhenNoSecretServiceAnswers) {
    // No session bus at this address: the keyring store gives up at once.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fotoloom-test-bus", 1);
    // The address set above stays in the environment for the rest of the process, so a later test
    // that needs a bus must set its own.
    TempDir dir;
    auto protection = make_user_protection(dir.path());
    const std::string description = protection->describe();
    // Only the start and the "(keyring: " part are compared, because the reason that follows
    // depends on how the connection failed.
    EXPECT_TRUE(description.starts_with("key file " + (dir.path() / "data-protection.key").string()))
        << description;
    EXPECT_NE(description.find("(keyring: "), std::string::npos) << description;
    auto sealed = protection->protect(cookie_text);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(*protection->unprotect(*sealed), cookie_text);
}

}  // namespace
}  // namespace shell
