#include <gtest/gtest.h>

#include "FakeBiometricProvider.hpp"
#include "VaultFixture.hpp"
#include "crypto/ByteReader.hpp"
#include "crypto/CryptoError.hpp"
#include "store/AtomicFile.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using C = VaultError::Case;
using Outcome = platform::BiometricProvider::Evaluation::Outcome;

Bytes keyBytes(std::uint8_t fill) { return Bytes(32, fill); }

class PassphraseTest : public VaultFixture {};

TEST_F(PassphraseTest, SetUnlockAndCheckWithTheWrittenItem) {
  const Bytes key = bytesOf(vault->storageKey());
  vault->setPassphrase("correct horse");

  const auto item = keyring->get(VaultCore::passphraseAccount);
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->size(), VaultCore::passphraseItemByteCount);
  EXPECT_EQ((*item)[0], 0x01);
  EXPECT_EQ(bigEndianUInt32(17, *item), 600000u);
  EXPECT_FALSE(keyring->get(VaultCore::plainAccount).has_value());
  EXPECT_FALSE(vault->needsUnlock()) << "setting a passphrase keeps the app unlocked";

  vault->forgetKey();
  EXPECT_TRUE(vault->needsUnlock());
  EXPECT_VAULT_ERROR(vault->unlockWithPassphrase("wrong horse"), C::wrongPassphrase);
  EXPECT_TRUE(vault->needsUnlock());
  EXPECT_EQ(keyring->get(VaultCore::passphraseAccount), item);

  vault->checkPassphrase("correct horse");
  EXPECT_TRUE(vault->needsUnlock()) << "a check caches nothing";

  vault->unlockWithPassphrase("correct horse");
  EXPECT_FALSE(vault->needsUnlock());
  EXPECT_EQ(bytesOf(vault->storageKey()), key);
}

TEST_F(PassphraseTest, NoOrEmptyPassphraseReturnsToThePlainKey) {
  for (const std::optional<std::string>& passphrase :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    keyring->put(VaultCore::passphraseAccount, quickItem(keyBytes(4), "pw"));
    keyring->put(VaultCore::biometricAccount, Bytes{1, 2, 3});
    vault->unlockWithPassphrase("pw");

    vault->setPassphrase(passphrase);
    EXPECT_EQ(keyring->get(VaultCore::plainAccount), keyBytes(4));
    EXPECT_FALSE(keyring->get(VaultCore::passphraseAccount).has_value());
    EXPECT_FALSE(keyring->get(VaultCore::biometricAccount).has_value());
    keyring->clearLog();
    EXPECT_EQ(bytesOf(vault->storageKey()), keyBytes(4));
    EXPECT_TRUE(keyring->log().empty()) << "the app stays unlocked";
    vault->forgetKey();
  }
}

TEST_F(PassphraseTest, SettingWhileLockedChangesNothing) {
  const Bytes item = quickItem(keyBytes(4), "pw");
  keyring->put(VaultCore::passphraseAccount, item);
  EXPECT_VAULT_ERROR(vault->setPassphrase("new"), C::locked);
  EXPECT_VAULT_ERROR(vault->setPassphrase(std::nullopt), C::locked);
  EXPECT_EQ(keyring->get(VaultCore::passphraseAccount), item);
  EXPECT_FALSE(keyring->get(VaultCore::plainAccount).has_value());
}

TEST_F(PassphraseTest, ItemsAreReadStrictly) {
  const Bytes good = quickItem(keyBytes(6), "pw");
  auto withCount = [&](std::uint32_t count) {
    Bytes item = good;
    item[17] = static_cast<std::uint8_t>(count >> 24);
    item[18] = static_cast<std::uint8_t>(count >> 16);
    item[19] = static_cast<std::uint8_t>(count >> 8);
    item[20] = static_cast<std::uint8_t>(count);
    return item;
  };
  Bytes otherVersion = good;
  otherVersion[0] = 0x02;
  Bytes shortBoxAtCeiling = withCount(VaultCore::maximumIterations);
  shortBoxAtCeiling.resize(21 + 27);
  Bytes damagedTag = good;
  damagedTag.back() ^= 0x01;

  struct Case {
    const char* name;
    Bytes item;
    bool malformed;  // else wrongPassphrase
  };
  const Case cases[] = {
      {"empty", {}, true},
      {"version 2", otherVersion, true},
      {"cut in the salt", Bytes(good.begin(), good.begin() + 10), true},
      {"cut in the count", Bytes(good.begin(), good.begin() + 19), true},
      {"count 0", withCount(0), true},
      {"count below the floor", withCount(VaultCore::minimumIterations - 1), true},
      {"count above the ceiling", withCount(VaultCore::maximumIterations + 1), true},
      {"count at the ceiling, box too short", shortBoxAtCeiling, false},
      {"no box", Bytes(good.begin(), good.begin() + 21), false},
      {"damaged tag", damagedTag, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.malformed) {
      try {
        VaultCore::unwrapKey(c.item, "pw");
        ADD_FAILURE() << "accepted";
      } catch (const CryptoError& error) {
        EXPECT_EQ(error.errorCase(), CryptoError::Case::malformed);
      }
    } else {
      EXPECT_VAULT_ERROR(VaultCore::unwrapKey(c.item, "pw"), C::wrongPassphrase);
    }
  }
  // A count other than the written one unlocks with the stored count.
  const platform::SymmetricKey key =
      VaultCore::unwrapKey(withCount(VaultCore::minimumIterations), "pw");
  EXPECT_EQ(bytesOf(key), keyBytes(6));
}

TEST_F(PassphraseTest, UnlockFailuresCacheNothing) {
  EXPECT_VAULT_ERROR(vault->unlockWithPassphrase("pw"), C::noPassphrase);

  Bytes malformed = quickItem(keyBytes(6), "pw");
  malformed[0] = 0x02;
  keyring->put(VaultCore::passphraseAccount, malformed);
  EXPECT_THROW(vault->unlockWithPassphrase("pw"), CryptoError);
  EXPECT_TRUE(vault->needsUnlock());

  // The right passphrase for a key that the data on disk was not sealed with.
  keyring->put(VaultCore::passphraseAccount, quickItem(keyBytes(6), "pw"));
  fs::create_directories(checkPath().parent_path());
  writeFileAtomically(checkPath(), VaultCore::checkValue(platform::SymmetricKey(keyBytes(7))));
  EXPECT_VAULT_ERROR(vault->unlockWithPassphrase("pw"), C::wrongKey);
  EXPECT_VAULT_ERROR(vault->checkPassphrase("pw"), C::wrongKey);
  EXPECT_TRUE(vault->needsUnlock());
}

class BiometricTest : public VaultFixture {
 protected:
  BiometricTest() {
    makeVault(provider);
    keyring->put(VaultCore::passphraseAccount, quickItem(keyBytes(3), "pw"));
    vault->unlockWithPassphrase("pw");
  }
  std::shared_ptr<FakeBiometricProvider> provider = std::make_shared<FakeBiometricProvider>();
};

TEST_F(BiometricTest, EnabledItemUnlocksAndSurvivesAPassphraseChange) {
  vault->enableTouchID();
  const auto item = keyring->get(VaultCore::biometricAccount);
  ASSERT_TRUE(item.has_value());
  const std::size_t blobLength = bigEndianUInt32(0, *item);
  EXPECT_EQ(item->size(), blobLength + 129);
  EXPECT_TRUE(vault->hasBiometricUnlock());

  // A quick passphrase change keeps the biometric item, which still opens.
  keyring->put(VaultCore::passphraseAccount, quickItem(keyBytes(3), "other"));
  vault->forgetKey();
  vault->unlockWithTouchID("unlock your chats");
  EXPECT_FALSE(vault->needsUnlock());
  EXPECT_EQ(bytesOf(vault->storageKey()), keyBytes(3));
  EXPECT_EQ(keyring->get(VaultCore::biometricAccount), item);

  // Removing the passphrase removes biometric unlock too.
  vault->setPassphrase(std::nullopt);
  EXPECT_FALSE(vault->hasBiometricUnlock());
}

TEST_F(BiometricTest, PromptOutcomesMapToErrorsAndKeepTheItem) {
  vault->enableTouchID();
  const auto item = keyring->get(VaultCore::biometricAccount);
  vault->forgetKey();
  struct Case {
    std::int32_t code;
    C expected;
  };
  const Case cases[] = {{-2, C::cancelled},   {-3, C::cancelled},       {-4, C::cancelled},
                        {-9, C::cancelled},   {-8, C::biometryLockout}, {-1, C::noBiometrics},
                        {-7, C::noBiometrics}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    provider->next.outcome = Outcome::authenticationError;
    provider->next.code = c.code;
    EXPECT_VAULT_ERROR(vault->unlockWithTouchID("r"), c.expected);
    EXPECT_EQ(keyring->get(VaultCore::biometricAccount), item);
    EXPECT_TRUE(vault->needsUnlock());
  }
  provider->next.outcome = Outcome::otherError;
  EXPECT_THROW(vault->unlockWithTouchID("r"), platform::BiometricError);
}

TEST_F(BiometricTest, ChangedEnrolmentDeletesTheItem) {
  vault->enableTouchID();
  vault->forgetKey();
  provider->enrolmentChanged = true;
  EXPECT_VAULT_ERROR(vault->unlockWithTouchID("r"), C::biometricsChanged);
  EXPECT_FALSE(vault->hasBiometricUnlock());
  EXPECT_TRUE(vault->needsUnlock());
}

TEST_F(BiometricTest, NothingToUnlockWithMeansNoPrompt) {
  EXPECT_VAULT_ERROR(vault->unlockWithTouchID("r"), C::noBiometrics);
  EXPECT_EQ(provider->prompts.load(), 0);

  keyring->put(VaultCore::biometricAccount, Bytes{0, 0, 0, 9, 1});  // cut short
  EXPECT_VAULT_ERROR(vault->unlockWithTouchID("r"), C::biometricsChanged);
  EXPECT_FALSE(keyring->get(VaultCore::biometricAccount).has_value());
}

TEST_F(BiometricTest, EnablingNeedsAPassphraseAndBiometrics) {
  vault->setPassphrase(std::nullopt);
  EXPECT_VAULT_ERROR(vault->enableTouchID(), C::noPassphrase);

  // This platform's provider has no biometrics at all.
  makeVault(std::make_shared<platform::NoBiometricProvider>());
  keyring->put(VaultCore::passphraseAccount, quickItem(keyBytes(3), "pw"));
  vault->unlockWithPassphrase("pw");
  EXPECT_VAULT_ERROR(vault->enableTouchID(), C::noBiometrics);
  keyring->put(VaultCore::biometricAccount, Bytes(140, 1));
  EXPECT_VAULT_ERROR(vault->unlockWithTouchID("r"), C::noBiometrics);
  EXPECT_TRUE(keyring->get(VaultCore::biometricAccount).has_value());
}

}  // namespace
}  // namespace ruvo::test
