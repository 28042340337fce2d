/*
 * Exercises how the storage key is created, cached, refused, replaced and erased, over a keyring
 * that logs its calls and can be told to fail. The key's plain keyring item and the check file
 * derived from it have to agree, so tests arrange the two by hand, ask for storageKey() and
 * inspect what is left in both. Calling makeVault() again starts a vault without a cached key,
 * like a new launch, and an empty log after clearLog() proves the cache was used. The closing
 * tests need no vault: they cover error texts, derivation of the store key and the sweep of
 * temporary paths.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "VaultFixture.hpp"
#include "store/AtomicFile.hpp"
#include "store/VaultServices.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using Op = MemoryKeyring::Operation;
using C = VaultError::Case;
namespace status = platform::keyringStatus;

// Has the storage key's length of 32 bytes; different fills give keys that are easy to tell apart.
Bytes filledKey(std::uint8_t fill) { return Bytes(32, fill); }

class VaultCoreTest : public VaultFixture {
 protected:
  // Leaves the same file the vault would write for this key but does not touch the keyring, so a
  // test can make the two disagree. The parent folder may not exist yet, hence the first step.
  void writeCheckFileFor(const Bytes& key) {
    fs::create_directories(checkPath().parent_path());
    writeFileAtomically(checkPath(), VaultCore::checkValue(platform::SymmetricKey(key)));
  }
  std::size_t count(Op operation, const std::string& account) const {
    std::size_t n = 0;
    for (const auto& call : keyring->log())
      n += call.operation == operation && call.account == account;
    return n;
  }
};

TEST_F(VaultCoreTest, FirstLaunchCreatesKeyAndCheckFileThenServesFromCache) {
  const Bytes key = bytesOf(vault->storageKey());
  ASSERT_EQ(key.size(), 32u);
  EXPECT_EQ(keyring->get(VaultCore::plainAccount), key);
  EXPECT_EQ(keyring->labelOf(VaultCore::plainAccount), "Ruvo storage key");
  EXPECT_EQ(readFileIfPresent(checkPath()), VaultCore::checkValue(platform::SymmetricKey(key)));

  keyring->clearLog();
  // The log was cleared just before, so any keyring call made to answer this request would show
  // up.
  EXPECT_EQ(bytesOf(vault->storageKey()), key);
  EXPECT_TRUE(keyring->log().empty()) << "a cached key must not touch the keyring";

  // The next launch loads the same key and accepts its check file.
  makeVault();
  EXPECT_EQ(bytesOf(vault->storageKey()), key);
}

// Either sign of earlier data, a check file or sealed data, forbids creating a key: a new one
// could not open what the old one sealed. Each case shows just one sign, to prove that it is
// enough alone.
TEST_F(VaultCoreTest, MissingKeyOverExistingDataIsNeverReplaced) {
  struct Case {
    const char* name;
    bool checkFile;
    bool sealedDataOnDisk;
  };
  for (const Case& c : {Case{"check file", true, false}, Case{"store folder", false, true}}) {
    SCOPED_TRACE(c.name);
    // Removes the check file left by the previous case; remove_all also accepts a path that does
    // not exist.
    fs::remove_all(checkPath());
    if (c.checkFile) writeCheckFileFor(filledKey(7));
    sealedData = c.sealedDataOnDisk;
    makeVault();
    EXPECT_VAULT_ERROR(vault->storageKey(), C::keyMissing);
    EXPECT_FALSE(keyring->get(VaultCore::plainAccount).has_value());
  }
}

TEST_F(VaultCoreTest, CheckFileOfAnotherKeyIsRefusedUntilItMatches) {
  keyring->put(VaultCore::plainAccount, filledKey(1));
  writeCheckFileFor(filledKey(2));
  const auto before = readFileIfPresent(checkPath());
  EXPECT_VAULT_ERROR(vault->storageKey(), C::wrongKey);
  // Asked twice because the first refusal must neither cache the key nor rewrite the check file to
  // suit it; either would let the second call succeed.
  EXPECT_VAULT_ERROR(vault->storageKey(), C::wrongKey);
  EXPECT_EQ(readFileIfPresent(checkPath()), before) << "the check file must stay as it was";

  // The same vault now succeeds without makeVault(), since a refused key was not kept and the
  // keyring is read again.
  keyring->put(VaultCore::plainAccount, filledKey(2));
  EXPECT_EQ(bytesOf(vault->storageKey()), filledKey(2));
}

// The reverse of a missing key: with the key present and no check file, nothing contradicts it, so
// the file is written from it.
TEST_F(VaultCoreTest, MissingCheckFileIsWrittenForAPresentKey) {
  keyring->put(VaultCore::plainAccount, filledKey(3));
  EXPECT_EQ(bytesOf(vault->storageKey()), filledKey(3));
  EXPECT_EQ(readFileIfPresent(checkPath()),
            VaultCore::checkValue(platform::SymmetricKey(filledKey(3))));
}

TEST_F(VaultCoreTest, UnreadableCheckFileIsThrownNotOverwritten) {
  // A folder where the file should be cannot be read as a file.
  fs::create_directories(checkPath());
  // The file error comes through as it is. Treating it as "no check file" would lead to a new key
  // here, and to replacing the unknown entry in the second half, where a key is present.
  EXPECT_THROW(vault->storageKey(), fs::filesystem_error);
  EXPECT_FALSE(keyring->get(VaultCore::plainAccount).has_value()) << "no key over unknown data";
  EXPECT_TRUE(fs::is_directory(checkPath()));

  keyring->put(VaultCore::plainAccount, filledKey(4));
  EXPECT_THROW(vault->storageKey(), fs::filesystem_error);
  EXPECT_TRUE(fs::is_directory(checkPath()));
}

TEST_F(VaultCoreTest, ProtectedKeyIsOnlyReachedThroughAnUnlock) {
  keyring->put(VaultCore::passphraseAccount, quickItem(filledKey(5), "pw"));
  EXPECT_VAULT_ERROR(vault->storageKey(), C::locked);
  // Where storageKey() throws for a protected key, this call returns quietly and leaves the vault
  // waiting for an unlock.
  EXPECT_NO_THROW(vault->loadKeyIfUnprotected());
  EXPECT_TRUE(vault->needsUnlock());
  EXPECT_TRUE(vault->hasPassphrase());
  EXPECT_FALSE(vault->hasBiometricUnlock());
  EXPECT_FALSE(keyring->get(VaultCore::plainAccount).has_value());
}

// interactionNotAllowed becomes keychainUnavailable, for reads and adds alike; the other statuses
// are kept inside a keychain error. A failed read must not pass for an absent item, or a second
// key would be created.
TEST_F(VaultCoreTest, KeyringFailuresMapToTheirErrors) {
  struct Case {
    Op operation;
    std::int32_t status;
    VaultError expected;
  };
  const Case cases[] = {
      {Op::read, status::interactionNotAllowed, VaultError(C::keychainUnavailable)},
      {Op::read, status::notAvailable, VaultError::keychain(status::notAvailable)},
      {Op::add, status::interactionNotAllowed, VaultError(C::keychainUnavailable)},
      {Op::add, status::internalComponent, VaultError::keychain(status::internalComponent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    keyring->clearFailures();
    keyring->fail(c.operation, "", c.status);
    makeVault();
    try {
      vault->storageKey();
      ADD_FAILURE() << "no error";
    } catch (const VaultError& error) {
      EXPECT_EQ(error, c.expected) << error.errorDescription();
    }
    EXPECT_FALSE(fs::exists(checkPath())) << "no check file without a stored key";
  }
  // The vault that just failed is used again: a failure is not remembered, and a key is created
  // once the keyring answers.
  keyring->clearFailures();
  EXPECT_EQ(vault->storageKey().size(), 32u);
}

// A false from hasPassphrase() does not prove that there is no item, as here one exists but cannot
// be read. Only the empty state from passphraseItemState() tells the two apart.
TEST_F(VaultCoreTest, HasPassphraseIsFalseButItsStateUnknownWhenTheKeyringFails) {
  keyring->put(VaultCore::passphraseAccount, quickItem(filledKey(5), "pw"));
  keyring->fail(Op::read, VaultCore::passphraseAccount, status::interactionNotAllowed);
  EXPECT_FALSE(vault->hasPassphrase());
  EXPECT_FALSE(vault->passphraseItemState().has_value());
}

TEST_F(VaultCoreTest, LegacyItemsMoveOnceAndDifferingCopiesStay) {
  // The last argument chooses the place: false is the legacy one, true the data-protected one. The
  // plain key exists only in the former and moves; the biometric item has different bytes in each,
  // so neither copy may overwrite the other.
  keyring->put(VaultCore::plainAccount, filledKey(8), false);
  keyring->put(VaultCore::biometricAccount, Bytes{1, 2, 3}, false);
  keyring->put(VaultCore::biometricAccount, Bytes{9, 9, 9}, true);

  EXPECT_EQ(bytesOf(vault->storageKey()), filledKey(8));
  EXPECT_EQ(keyring->get(VaultCore::plainAccount, true), filledKey(8));
  EXPECT_FALSE(keyring->get(VaultCore::plainAccount, false).has_value());
  EXPECT_EQ(keyring->get(VaultCore::biometricAccount, false), (Bytes{1, 2, 3}));
  EXPECT_EQ(keyring->get(VaultCore::biometricAccount, true), (Bytes{9, 9, 9}));

  keyring->clearLog();
  vault->hasPassphrase();
  // Once the move is done, later lookups go only to the protected place.
  for (const auto& call : keyring->log()) EXPECT_TRUE(call.dataProtection) << call.account;
}

// Failing to remove the old item fails the whole request, and the move does not count as done. The
// same vault repeats it on the next call and then clears the legacy copy.
TEST_F(VaultCoreTest, FailedLegacyMoveIsRetriedByTheNextCaller) {
  keyring->put(VaultCore::plainAccount, filledKey(8), false);
  keyring->fail(Op::remove, VaultCore::plainAccount, status::internalComponent);
  EXPECT_VAULT_ERROR(vault->storageKey(), C::keychain);
  keyring->clearFailures();
  EXPECT_EQ(bytesOf(vault->storageKey()), filledKey(8));
  EXPECT_FALSE(keyring->get(VaultCore::plainAccount, false).has_value());
}

TEST_F(VaultCoreTest, InstallWritesTheNewKeyBeforeDroppingProtection) {
  keyring->put(VaultCore::passphraseAccount, quickItem(filledKey(1), "pw"));
  keyring->put(VaultCore::biometricAccount, Bytes{1, 2, 3});
  writeCheckFileFor(filledKey(1));
  // Puts the old key into the cache, so that getting the new one at the end proves the cache was
  // emptied. The log is cleared afterwards to hold only the calls of the install.
  vault->unlockWithPassphrase("pw");
  keyring->clearLog();

  vault->installStorageKey(filledKey(9));
  EXPECT_EQ(keyring->get(VaultCore::plainAccount), filledKey(9));
  EXPECT_FALSE(keyring->get(VaultCore::passphraseAccount).has_value());
  EXPECT_FALSE(keyring->get(VaultCore::biometricAccount).has_value());
  // It described the old key; left in place, it would make the next load fail with wrongKey.
  EXPECT_FALSE(fs::exists(checkPath()));
  const auto log = keyring->log();
  ASSERT_FALSE(log.empty());
  auto firstAdd =
      std::find_if(log.begin(), log.end(), [](const auto& c) { return c.operation == Op::add; });
  auto firstProtectedRemove = std::find_if(log.begin(), log.end(), [](const auto& c) {
    return c.operation == Op::remove && c.account == VaultCore::passphraseAccount;
  });
  // With this order, an interruption between the two steps still leaves a key in the keyring. If
  // nothing had been added, the first position would be the log's end and the check would fail.
  EXPECT_LT(firstAdd - log.begin(), firstProtectedRemove - log.begin());

  // The cached key was dropped; the next request loads the installed key and writes its check.
  EXPECT_EQ(bytesOf(vault->storageKey()), filledKey(9));
  EXPECT_TRUE(fs::exists(checkPath()));
}

// When the new key cannot be stored, the install stops before removing anything, and the
// passphrase item keeps its exact bytes.
TEST_F(VaultCoreTest, FailedInstallKeepsTheProtectedKey) {
  const Bytes item = quickItem(filledKey(1), "pw");
  keyring->put(VaultCore::passphraseAccount, item);
  keyring->fail(Op::add, VaultCore::plainAccount, status::interactionNotAllowed);
  EXPECT_VAULT_ERROR(vault->installStorageKey(filledKey(9)), C::keychainUnavailable);
  EXPECT_EQ(keyring->get(VaultCore::passphraseAccount), item);
}

TEST_F(VaultCoreTest, EraseRemovesEverythingAndRefusesKeysForTheProcess) {
  // Three items in each of the two places, six in all; the erase has to clear both.
  for (bool dataProtection : {true, false}) {
    keyring->put(VaultCore::plainAccount, filledKey(1), dataProtection);
    keyring->put(VaultCore::passphraseAccount, Bytes{1}, dataProtection);
    keyring->put(VaultCore::biometricAccount, Bytes{2}, dataProtection);
  }
  writeCheckFileFor(filledKey(1));

  const VaultCore::EraseReport report = vault->eraseKeys();
  EXPECT_TRUE(report.complete());
  EXPECT_EQ(keyring->itemCount(), 0u);
  EXPECT_FALSE(fs::exists(checkPath()));

  // Even a key put back afterwards is refused, and the vault answers locked instead of creating a
  // new one.
  keyring->put(VaultCore::plainAccount, filledKey(1));
  EXPECT_VAULT_ERROR(vault->storageKey(), C::locked);
}

// One failure does not stop the erase: the plain key still goes, while the report names the item
// and the file that stayed.
TEST_F(VaultCoreTest, EraseReportsWhatItCouldNotRemove) {
  keyring->put(VaultCore::plainAccount, filledKey(1));
  keyring->put(VaultCore::passphraseAccount, Bytes{1});
  keyring->fail(Op::remove, VaultCore::passphraseAccount, status::interactionNotAllowed);
  fs::create_directories(checkPath() / "occupied");  // a non-empty folder cannot be removed

  const VaultCore::EraseReport report = vault->eraseKeys();
  EXPECT_EQ(report.itemsLeft, std::vector<std::string>{VaultCore::passphraseAccount});
  EXPECT_TRUE(report.checkFileLeft);
  EXPECT_FALSE(keyring->get(VaultCore::plainAccount).has_value());
}

TEST_F(VaultCoreTest, MoveCheckFileMovesAndLocksOnlyWhenThereIsOne) {
  const fs::path target = folder() / "aside";
  fs::create_directories(target);
  vault->storageKey();
  ASSERT_TRUE(fs::exists(checkPath()));
  keyring->clearLog();

  vault->moveCheckFile(target);
  EXPECT_TRUE(fs::exists(target / checkPath().filename()));
  EXPECT_FALSE(fs::exists(checkPath()));
  // The forgotten key is read from the keyring again, and since no check file is there any more,
  // this also writes a new one. That is why it is removed before the second half.
  vault->storageKey();
  EXPECT_FALSE(keyring->log().empty()) << "the key must have been forgotten";

  fs::remove(checkPath());
  keyring->clearLog();
  vault->moveCheckFile(target);
  vault->storageKey();
  EXPECT_TRUE(keyring->log().empty()) << "no check file: the key stays cached";
}

// Without a lock around the lookup and the add, several threads could each find no key and store
// their own. The results would then differ, or more than one add would be logged.
TEST_F(VaultCoreTest, ConcurrentFirstRequestsCreateExactlyOneKey) {
  std::vector<Bytes> keys(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes its own element of a vector that is already full size, so the results need no lock.
    threads.emplace_back([&, i] { keys[i] = bytesOf(vault->storageKey()); });
  }
  for (auto& thread : threads) thread.join();
  for (const Bytes& key : keys) EXPECT_EQ(key, keys.front());
  EXPECT_EQ(count(Op::add, VaultCore::plainAccount), 1u);
}

TEST(VaultErrorText, KeychainStatusesAndEquality) {
  EXPECT_EQ(VaultError::keychain(-25291).errorDescription(),
            "Keychain error -25291: No keychain is available.");
  EXPECT_EQ(VaultError::keychain(12345).errorDescription(), "Keychain error 12345: unknown");
  EXPECT_EQ(VaultError(VaultError::Case::keychainUnavailable).errorDescription(),
            "Your Mac is locked. Ruvo will continue once you unlock it.");
  EXPECT_EQ(VaultError::keychain(-1), VaultError::keychain(-1));
  // Equality compares the status too, not just the case.
  EXPECT_FALSE(VaultError::keychain(-1) == VaultError::keychain(-2));
}

TEST(VaultServices, StoreKeyIsHkdfOfTheStorageKeyUnderItsLabel) {
  Bytes ikm(32);
  for (std::size_t i = 0; i < ikm.size(); ++i) ikm[i] = static_cast<std::uint8_t>(i);
  const platform::SymmetricKey storeKey = deriveStoreKey(platform::SymmetricKey(ikm));
  // The fixed result for input bytes 0 to 31. Any change to the derivation or its label gives
  // another store key, under which files sealed with the earlier one would not open.
  const Bytes expected = {0x1b, 0x17, 0x38, 0x4f, 0x7f, 0xc4, 0x3c, 0xf8, 0x38, 0x73, 0x2b,
                          0xb4, 0xb0, 0x8e, 0xdb, 0x9d, 0xc8, 0xec, 0x98, 0x2b, 0xfc, 0xf8,
                          0xdc, 0xbb, 0xd8, 0x14, 0x41, 0x54, 0x5f, 0xef, 0x38, 0x22};
  EXPECT_EQ(Bytes(storeKey.bytes().begin(), storeKey.bytes().end()), expected);
}

// The sweep takes the current time as an argument, so entries age by passing a later time instead
// of waiting: 3601 seconds is just past the hour. Only names starting with "x-" count, and a
// folder goes together with its contents.
TEST(VaultServices, TemporaryPathsSweepOnlyOldEntriesOfTheirPrefix) {
  QTemporaryDir dir;
  const fs::path root = dir.path().toStdString();
  for (const char* name : {"x-old", "xy", "x"}) std::ofstream(root / name) << "";
  fs::create_directories(root / "x-folder" / "inner");

  // Nothing is an hour old yet.
  const auto now = std::chrono::system_clock::now();
  const fs::path fresh = makeTemporaryDirectory("x", root, now);
  EXPECT_TRUE(fs::exists(root / "x-old"));
  EXPECT_EQ(fresh.parent_path(), root);
  EXPECT_EQ(fresh.filename().string().rfind("x-", 0), 0u);
  // Only a path is returned; creating the folder is left to the caller.
  EXPECT_FALSE(fs::exists(fresh));

  // An hour and a second later, entries named "x-..." go; "xy" and "x" stay.
  makeTemporaryDirectory("x", root, now + std::chrono::seconds(3601));
  EXPECT_FALSE(fs::exists(root / "x-old"));
  EXPECT_FALSE(fs::exists(root / "x-folder"));
  EXPECT_TRUE(fs::exists(root / "xy"));
  EXPECT_TRUE(fs::exists(root / "x"));
  // Same prefix and same time still give another name, and as the earlier path was never created,
  // the difference cannot come from finding it on disk.
  EXPECT_NE(makeTemporaryDirectory("x", root, now), fresh);
}

}  // namespace
}  // namespace ruvo::test
