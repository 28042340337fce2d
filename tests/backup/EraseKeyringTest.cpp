// Erasing with the vault's items in a real Secret Service, on a private bus with a keyring of its
// own (run-with-keyring.sh): the items go, and a keyring that stays locked refuses the erase.
#include <gtest/gtest.h>

// Before any Qt header: glib's headers name a member "signals", which Qt makes a keyword.
#include "store/SecretServiceTestSupport.hpp"

#include "backup/EraseTestSupport.hpp"
#include "files/RunTask.hpp"
#include "messenger/MessengerTestSupport.hpp"
#include "platform/keyring/SecretServiceKeyring.hpp"
#include "platform/keyring/SecretServiceLock.hpp"

namespace ruvo::test {
namespace {

namespace status = platform::keyringStatus;

class EraseKeyringTest : public ScratchHome {
 protected:
  void SetUp() override {
    ScratchHome::SetUp();
    ASSERT_NO_FATAL_FAILURE(waitForUnlockedDefaultCollection());
    makeVault(keyring);
    vault->storageKey();
    ASSERT_EQ(itemStatus(), status::success);
    fillFolders();
    StorageKey::install([] { return platform::SymmetricKey(Bytes(32, 7)); });
    messenger = rig.make();
    messenger->start();
  }
  void TearDown() override {
    messenger.reset();
    StorageKey::install({});
    ScratchHome::TearDown();
  }

  std::int32_t itemStatus() {
    return keyring->copyMatching({"org.ruvo.Ruvo.tests", VaultCore::plainAccount, true}).status;
  }
  Erase::Outcome eraseEverything(platform::SecretServiceLock& lock,
                                 std::chrono::milliseconds patience) {
    Erase::Targets targets{vault.get(), defaults.get(), Erase::appDataFolders(), {}};
    return testing::runTask(
        Erase::eraseEverything(*messenger, nullptr, std::move(targets), &lock, patience));
  }

  std::shared_ptr<platform::SecretServiceKeyring> keyring =
      std::make_shared<platform::SecretServiceKeyring>();
  MessengerRig rig;
  std::unique_ptr<Messenger> messenger;
};

TEST_F(EraseKeyringTest, TheVaultsItemsLeaveTheSecretService) {
  platform::SecretServiceLock lock;
  const Erase::Outcome outcome = eraseEverything(lock, std::chrono::seconds(0));
  EXPECT_EQ(outcome.refusal, "");
  EXPECT_TRUE(outcome.report.complete()) << outcome.report.summary();
  EXPECT_EQ(itemStatus(), status::itemNotFound);
  EXPECT_EQ(namesIn(appData()), std::vector<std::string>{});
}

TEST_F(EraseKeyringTest, AKeyringThatStaysLockedRefusesAndNothingIsErased) {
  ASSERT_NO_FATAL_FAILURE(lockDefaultCollection());
  const auto before = namesIn(appData());
  platform::SecretServiceLock lock;
  // Nobody is there to answer the keyring's prompt.
  const Erase::Outcome outcome = eraseEverything(lock, std::chrono::seconds(2));
  EXPECT_EQ(outcome.refusal, "Unlock your keyring first");
  EXPECT_TRUE(messenger->isRunning());
  EXPECT_EQ(namesIn(appData()), before);
  EXPECT_EQ(defaults->string("displayName"), "Ada");
  EXPECT_EQ(itemStatus(), status::interactionNotAllowed) << "the item must not be touched";
}

}  // namespace
}  // namespace ruvo::test
