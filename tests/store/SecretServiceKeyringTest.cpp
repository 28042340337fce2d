/*
 * Drives SecretServiceKeyring against a live service, first directly through add, copyMatching and
 * remove, then through a Keychain and VaultCore built on top of it. The tests that need a working
 * service first wait for an unlocked default collection. Their order matters: the third leaves
 * that collection locked and the fourth changes the bus address of the process, so a test that
 * needs an open keyring has to run before them.
 */
#include <gtest/gtest.h>
#include "platform/GLibHeaders.hpp"

#include <QTemporaryDir>
#include <chrono>
#include <cstdlib>

#include "platform/keyring/SecretServiceKeyring.hpp"
#include "store/SecretServiceTestSupport.hpp"
#include "store/VaultCore.hpp"

// These run on a private bus with a fresh gnome-keyring (see run-with-keyring.sh).
namespace ruvo::test {
namespace {

namespace status = platform::keyringStatus;

// The second test reaches this same entry through VaultCore, because its Keychain is given the
// same service name.
const platform::KeyringQuery item{"org.ruvo.Ruvo.tests", "vault-key", true};

TEST(SecretServiceKeyring, StoresReadsAndDeletes) {
  ASSERT_NO_FATAL_FAILURE(waitForUnlockedDefaultCollection());
  platform::SecretServiceKeyring keyring;
  EXPECT_EQ(keyring.copyMatching(item).status, status::itemNotFound);
  // The zero bytes at the start and in the middle would cut the value short if it were handled as
  // a C string, and 250 is not valid UTF-8, so a match proves that raw bytes survive.
  const Bytes value = {0, 1, 2, 250, 0, 7};
  ASSERT_EQ(keyring.add(item, "Ruvo storage key", value), status::success);
  const auto read = keyring.copyMatching(item);
  EXPECT_EQ(read.status, status::success);
  EXPECT_EQ(read.value, value);
  // The next three lookups each change one field of the stored query, so a search that ignored
  // that field would find the item.
  EXPECT_EQ(keyring.copyMatching({item.service, "vault-key-passphrase", true}).status,
            status::itemNotFound);
  EXPECT_EQ(keyring.copyMatching({"another.service", item.account, true}).status,
            status::itemNotFound);
  EXPECT_EQ(keyring.copyMatching({item.service, item.account, false}).status, status::itemNotFound)
      << "the legacy store is empty";
  EXPECT_EQ(keyring.remove(item), status::success);
  EXPECT_EQ(keyring.copyMatching(item).status, status::itemNotFound);
  EXPECT_EQ(keyring.remove(item), status::itemNotFound);
}

TEST(SecretServiceKeyring, VaultKeepsItsKeyThere) {
  ASSERT_NO_FATAL_FAILURE(waitForUnlockedDefaultCollection());
  QTemporaryDir dir;
  auto keyring = std::make_shared<platform::SecretServiceKeyring>();
  // Each call builds a new vault, so the second storageKey() can match the first only through what
  // the first vault stored, not through its memory.
  auto makeVault = [&] {
    return std::make_unique<VaultCore>(Keychain("org.ruvo.Ruvo.tests", keyring),
                                       dir.filePath("check").toStdString(), [] { return false; });
  };
  const platform::SymmetricKey key = makeVault()->storageKey();
  EXPECT_EQ(makeVault()->storageKey(), key);
  EXPECT_TRUE(makeVault()->eraseKeys().complete());
  EXPECT_EQ(keyring->copyMatching(item).status, status::itemNotFound);
}

TEST(SecretServiceKeyring, LockedCollectionIsUnavailableWithoutAPrompt) {
  ASSERT_NO_FATAL_FAILURE(waitForUnlockedDefaultCollection());
  platform::SecretServiceKeyring keyring;
  // Stored while the collection is still open, so the refusals below concern an item that does
  // exist.
  ASSERT_EQ(keyring.add(item, "Ruvo storage key", Bytes{1, 2, 3}), status::success);
  lockDefaultCollection();

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(keyring.copyMatching(item).status, status::interactionNotAllowed);
  // A missing item in a locked collection is not a missing item.
  EXPECT_EQ(keyring.copyMatching({item.service, "vault-key-passphrase", true}).status,
            status::interactionNotAllowed);
  EXPECT_EQ(keyring.add({item.service, "vault-key-biometric", true}, "Ruvo storage key", Bytes{1}),
            status::interactionNotAllowed);
  EXPECT_EQ(keyring.remove(item), status::interactionNotAllowed);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
      << "nothing may wait for a prompt";

  QTemporaryDir dir;
  VaultCore vault(Keychain(item.service, std::make_shared<platform::SecretServiceKeyring>()),
                  dir.filePath("check").toStdString(), [] { return false; });
  try {
    // With an open keyring and no item, storageKey() hands out a key, as the test above shows. A
    // locked keyring must not be taken for that case.
    vault.storageKey();
    ADD_FAILURE() << "a key was handed out";
  } catch (const VaultError& error) {
    EXPECT_EQ(error.errorCase(), VaultError::Case::keychainUnavailable);
  }
}

TEST(SecretServiceKeyring, NoServiceGivesTheKeychainError) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ruvo-no-bus", 1);
  platform::SecretServiceKeyring keyring;
  EXPECT_EQ(keyring.copyMatching(item).status, status::notAvailable);
  EXPECT_EQ(keyring.add(item, "Ruvo storage key", Bytes{1}), status::notAvailable);

  QTemporaryDir dir;
  VaultCore vault(Keychain(item.service, std::make_shared<platform::SecretServiceKeyring>()),
                  dir.filePath("check").toStdString(), [] { return false; });
  try {
    vault.storageKey();
    ADD_FAILURE() << "a key was handed out";
  } catch (const VaultError& error) {
    // The backend's status reaches the caller unchanged, unlike the locked case, which has an
    // error case of its own.
    EXPECT_EQ(error, VaultError::keychain(status::notAvailable));
    EXPECT_EQ(error.errorDescription(), "Keychain error -25291: No keychain is available.");
  }
}

}  // namespace
}  // namespace ruvo::test
