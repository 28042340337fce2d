// Installing a restore with the vault's items in a real Secret Service, on a private bus with a
// keyring of its own (run-with-keyring.sh): a locked keyring refuses the restore before anything
// changes.
#include <gtest/gtest.h>

// Before any Qt header: glib's headers name a member "signals", which Qt makes a keyword.
#include "store/SecretServiceTestSupport.hpp"

#include "backup/BackupInstall.hpp"
#include "backup/BackupTestSupport.hpp"
#include "backup/EraseTestSupport.hpp"
#include "platform/keyring/SecretServiceKeyring.hpp"

namespace ruvo::test {
namespace {

namespace status = platform::keyringStatus;

class RestoreKeyringTest : public ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    ASSERT_NO_FATAL_FAILURE(waitForUnlockedDefaultCollection());
    makeVault(keyring);
    (void)vault->storageKey();
    vault->setPassphrase("an old passphrase");
    vault->forgetKey();
    Backup::make(source.contents, code, archive, {});
  }

  std::int32_t itemStatus(const char* account) {
    return keyring->copyMatching({"org.ruvo.Ruvo.tests", account, true}).status;
  }
  Backup::Installation installation() {
    return {*vault, appData() / "Store", appData() / "Files", *defaults};
  }

  std::shared_ptr<platform::SecretServiceKeyring> keyring =
      std::make_shared<platform::SecretServiceKeyring>();
  TemporaryFolder temporary;
  BackupSource source{temporary / "source"};
  RecoveryCode code = fixedCode();
  fs::path archive = temporary / "saved.ruvobackup";
  fs::path staging = appData() / ".restore-0F8FAD5B-D9CB-469F-A165-70867728950E";
};

TEST_F(RestoreKeyringTest, ALockedKeyringRefusesTheRestoreAndChangesNothing) {
  const Backup::Restored restored = Backup::restore(archive, code, staging, {});
  ASSERT_NO_FATAL_FAILURE(lockDefaultCollection());
  EXPECT_THROW(Backup::checkKeyringReady(*vault), Backup::KeyringLocked);
  EXPECT_THROW(Backup::install(restored, staging, installation()), Backup::KeyringLocked);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(appData() / "Store"));

  // Nothing was asked of the items: they are as they were, behind the lock.
  EXPECT_EQ(itemStatus(VaultCore::passphraseAccount), status::interactionNotAllowed);
  EXPECT_EQ(itemStatus(VaultCore::plainAccount), status::interactionNotAllowed);
}

}  // namespace
}  // namespace ruvo::test
