// The keyring key store against a real gnome-keyring-daemon on a private
// session bus. The tests share one daemon per process (the session bus
// connection is the process's own) and run in this order: unlocked, silent,
// locked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "private_keyring.hpp"
#include "shell/os.hpp"
#include "shell/protection/sealing_protection.hpp"

namespace shell {
namespace {

using fotoloom::cookies::testing::PrivateKeyring;
using fotoloom::cookies::testing::TempDir;

const std::string cookie_text = "[\n  {\n    \"name\": \"sid\"\n  }\n]";

// The daemon is shared through the static pointer, while each test gets a folder of its own. A key
// file written by one test is therefore never there for the next, but what happens to the keyring,
// such as locking it, carries over.
class KeyringStore : public ::testing::Test {
protected:
    // Runs once before the first test. The address has to be in the environment before anything
    // connects to the session bus, because that connection then serves the whole process. When the
    // daemon did not come up, the variable is left alone and SetUp fails each test.
    static void SetUpTestSuite() {
        keyring = std::make_unique<PrivateKeyring>();
        if (keyring->ready()) ::setenv("DBUS_SESSION_BUS_ADDRESS", keyring->address().c_str(), 1);
    }
    static void TearDownTestSuite() { keyring.reset(); }

    // A failed assertion in SetUp keeps the test body from running. The machine id is written each
    // time because the key file store is given this file and no other to read an id from.
    void SetUp() override {
        ASSERT_TRUE(keyring->ready()) << "no private keyring: " << keyring->log();
        ASSERT_TRUE(os::write_file(machine_id, "0123456789abcdef0123456789abcdef\n").ok());
    }

    // The keyring store for `application`, then the key file store in `dir`.
    std::shared_ptr<DataProtection> protection(const std::string& application,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        // The order is the order of preference: the key file is used for sealing only when the
        // keyring gives no key.
        return make_sealing_protection(
            {make_keyring_key_store(application, timeout), make_file_key_store(dir.path(), {machine_id})});
    }

    static std::unique_ptr<PrivateKeyring> keyring;
    TempDir dir;
    // This initializer reads dir, so dir has to stay declared above it.
    std::filesystem::path machine_id = dir.path() / "machine-id";
};

std::unique_ptr<PrivateKeyring> KeyringStore::keyring;

TEST_F(KeyringStore, AnUnlockedDefaultCollectionKeepsTheKey) {
    auto first_run = protection("test.keyring.unlocked");
    EXPECT_EQ(first_run->describe(), "Secret Service keyring");
    const auto sealed = first_run->protect(cookie_text);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // Byte 5 of sealed data holds the id of the store whose key sealed it.
    EXPECT_EQ((*sealed)[5], keyring_store_id);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data-protection.key")) << "no key file needed";

    auto next_run = protection("test.keyring.unlocked");
    auto opened = next_run->unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, cookie_text);

    // The same daemon is asked under another application name. The key belongs to the name it was
    // stored under, so the data must stay closed.
    auto other_application = protection("test.keyring.other");
    EXPECT_FALSE(other_application->unprotect(*sealed).ok());
}

TEST_F(KeyringStore, ASilentServiceCountsAsNone) {
    // The store is chosen while the daemon is stopped, and the 300 ms limit keeps that wait short.
    // The daemon resumes before the first assertion, since a failed ASSERT returns at once and
    // would leave it stopped for the next test.
    keyring->pause();
    auto silent = protection("test.keyring.silent", std::chrono::milliseconds(300));
    const std::string description = silent->describe();
    const auto sealed = silent->protect(cookie_text);
    keyring->resume();

    EXPECT_EQ(description, "key file " + (dir.path() / "data-protection.key").string() +
                               " (keyring: no answer from the Secret Service)");
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ((*sealed)[5], file_store_id);
    // The daemon answers again by now, yet opening still goes to the key file, as the header names
    // that store.
    EXPECT_EQ(*silent->unprotect(*sealed), cookie_text);
}

TEST_F(KeyringStore, ALockedDefaultCollectionFallsBackToTheKeyFile) {
    // This has to be sealed before the lock, while the keyring still hands out its key. Nothing
    // unlocks the collection afterwards, so a test that needs it open cannot follow this one.
    const auto sealed_in_keyring = protection("test.keyring.locked")->protect(cookie_text);
    ASSERT_TRUE(sealed_in_keyring.ok());
    ASSERT_TRUE(keyring->lock_default_collection());

    // A new object is needed here, because a protection object chooses its sealing store once and
    // keeps it.
    auto locked = protection("test.keyring.locked");
    EXPECT_EQ(locked->describe(), "key file " + (dir.path() / "data-protection.key").string() +
                                      " (keyring: the default collection is locked)");
    const auto sealed = locked->protect(cookie_text);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ((*sealed)[5], file_store_id);
    EXPECT_EQ(*locked->unprotect(*sealed), cookie_text);
    EXPECT_FALSE(locked->unprotect(*sealed_in_keyring).ok()) << "the keyring's data stays closed";
}

}  // namespace
}  // namespace shell
