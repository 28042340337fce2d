// Start-up from launch to a running messenger: the keyring's answers, the passphrase, the copies
// made before a new version opens the store, a damaged store, and what a later open leaves alone.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <fstream>

#include "backup/BackupInstall.hpp"
#include "backup/BackupTestSupport.hpp"
#include "crypto/VaultError.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/UserDefaults.hpp"
#include "store/DataStore.hpp"
#include "ui/unit/AppTestSupport.hpp"

namespace ruvo::test {
namespace {

namespace fs = std::filesystem;
using ProblemKind = Startup::Problem::Kind;

class StartupTest : public ::testing::Test {
 protected:
  // One launch of the given version; ended before the next one starts.
  Startup& launch(const std::string& version = "1.0 (1)") {
    Startup& launched = world.launch(startup, version);
    EXPECT_FALSE(launched.isOpening());
    return launched;
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> entries;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(world.support / "Backups", ignored)) {
      entries.push_back(entry.path());
    }
    return entries;
  }
  std::optional<std::string> lastOpenedBy() const {
    return UserDefaults(world.settingsFile).string(databaseLastOpenedByKey);
  }
  void damageShard() {
    std::ofstream(world.support / "Store" / "shard-03.box", std::ios::binary | std::ios::trunc)
        << "not a sealed box";
  }

  AppWorld world;
  std::unique_ptr<Startup> startup;
};

TEST_F(StartupTest, ATestHostOpensNothingHoweverOften) {
  Startup host(world.startupEnvironment("1.0 (1)", true));
  QSignalSpy problems(&host, &Startup::problemChanged);
  for (int i = 0; i < 3; ++i) host.open();
  EXPECT_FALSE(host.isOpening());
  EXPECT_FALSE(host.hasProblem());
  EXPECT_FALSE(host.waitingForUnlock());
  EXPECT_FALSE(host.hasStore());
  EXPECT_EQ(problems.count(), 0);
  EXPECT_TRUE(world.keyring->log().empty()) << "the keyring was asked";
  EXPECT_FALSE(fs::exists(world.support / "Store"));
}

TEST_F(StartupTest, ASecondOpenWhileOpeningChangesNothing) {
  Startup first(world.startupEnvironment());
  first.open();
  ASSERT_TRUE(first.isOpening());
  const std::size_t asked = world.keyring->log().size();
  first.open();
  EXPECT_EQ(world.keyring->log().size(), asked) << "the second call asked the keyring again";
  ASSERT_TRUE(opened(first));
  EXPECT_TRUE(first.hasStore());
  EXPECT_TRUE(first.hasMessenger());
}

// A locked keyring is not a problem: start-up waits, registers for unlocks once, and opens at
// the first unlock.
TEST_F(StartupTest, ALockedKeyringWaitsAndOpensAtItsUnlock) {
  world.lockKeyring();
  Startup waiting(world.startupEnvironment());
  waiting.open();
  EXPECT_TRUE(waiting.waitingForUnlock());
  EXPECT_FALSE(waiting.hasProblem());
  EXPECT_FALSE(waiting.isOpening());
  waiting.open();
  EXPECT_TRUE(waiting.waitingForUnlock());
  EXPECT_EQ(world.unlockRegistrations, 1);

  world.unlockKeyring();
  EXPECT_FALSE(waiting.waitingForUnlock());
  ASSERT_TRUE(opened(waiting));
  EXPECT_TRUE(waiting.hasMessenger());
  EXPECT_FALSE(waiting.hasProblem());
  EXPECT_EQ(world.unlockRegistrations, 1);
}

// The loaded store and the messenger over it come in turns of their own: the window answers in
// between.
TEST_F(StartupTest, TheMessengerIsBuiltInALaterTurnThanTheStoreArrives) {
  Startup opening(world.startupEnvironment());
  std::optional<bool> messengerWithStore;
  QObject::connect(&opening, &Startup::storeChanged,
                   [&] { messengerWithStore = opening.hasMessenger(); });
  opening.open();
  ASSERT_TRUE(opened(opening));
  EXPECT_EQ(messengerWithStore, false);
  EXPECT_TRUE(opening.hasMessenger());
}

TEST_F(StartupTest, KeyringRefusalsBecomeProblemsWithTheVaultsText) {
  struct Case {
    std::int32_t status;
    ProblemKind kind;
  };
  const Case cases[] = {
      {-25293, ProblemKind::storageKey},
      {platform::keyringStatus::internalComponent, ProblemKind::storageKey},
      // No keyring service at all: a fresh start could not help, so it is a problem of its own.
      {platform::keyringStatus::notAvailable, ProblemKind::noKeyring},
  };
  for (const Case& c : cases) {
    world.keyring->clearFailures();
    world.keyring->fail(MemoryKeyring::Operation::read, "", c.status);
    Startup failing(world.startupEnvironment());
    failing.open();
    ASSERT_TRUE(failing.problem()) << c.status;
    EXPECT_EQ(failing.problem()->kind, c.kind) << c.status;
    EXPECT_EQ(failing.problem()->text, VaultError::keychain(c.status).errorDescription());
    EXPECT_FALSE(failing.problem()->backup);
    EXPECT_FALSE(failing.waitingForUnlock());
    EXPECT_EQ(world.unlockRegistrations, 0);
  }
}

TEST_F(StartupTest, APassphraseWithoutKeyWaitsForTheLockScreenWithoutAProblem) {
  world.protectWithPassphrase();
  Startup locked(world.startupEnvironment());
  QSignalSpy required(&locked, &Startup::passphraseRequired);
  locked.open();
  EXPECT_FALSE(locked.isOpening());
  EXPECT_FALSE(locked.hasProblem());
  EXPECT_FALSE(locked.waitingForUnlock());
  EXPECT_EQ(required.count(), 1);

  world.vault->unlockWithPassphrase("pw");
  locked.open();
  ASSERT_TRUE(opened(locked));
  EXPECT_TRUE(locked.hasMessenger());
}

TEST_F(StartupTest, AFirstLaunchWritesAnEmptyStoreAndItsVersionAndCopiesNothing) {
  Startup& first = launch("1.0 (1)");
  EXPECT_TRUE(first.hasStore());
  EXPECT_TRUE(first.hasMessenger());
  EXPECT_TRUE(fs::exists(world.support / "Store" / "state.box"));
  EXPECT_EQ(lastOpenedBy(), "1.0 (1)");
  EXPECT_TRUE(backups().empty());
}

TEST_F(StartupTest, ANewVersionCopiesTheStoreOnceAndTheSameVersionNever) {
  launch("1.0 (1)");
  launch("1.0 (1)");
  EXPECT_TRUE(backups().empty()) << "the same version again made a copy";

  launch("2.0/beta (7)");
  ASSERT_EQ(backups().size(), 1u);
  const std::string name = backups().front().filename().string();
  EXPECT_EQ(name.rfind("Before 2.0-beta (7) ", 0), 0u) << name;
  EXPECT_TRUE(fs::exists(backups().front() / "Store" / "state.box"));
  EXPECT_EQ(lastOpenedBy(), "2.0/beta (7)");

  launch("2.0/beta (7)");
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(StartupTest, ADamagedStoreReportsTheCopyOfThisLaunchElseTheNewestElseNone) {
  // No copy anywhere: the same version finds the store damaged.
  launch("1.0 (1)");
  damageShard();
  Startup& plain = launch("1.0 (1)");
  ASSERT_TRUE(plain.problem());
  EXPECT_EQ(plain.problem()->kind, ProblemKind::database);
  EXPECT_EQ(plain.problem()->text.rfind("1.0 (1): ", 0), 0u) << plain.problem()->text;
  EXPECT_FALSE(plain.problem()->backup);
  EXPECT_FALSE(plain.hasStore());
  EXPECT_FALSE(plain.hasMessenger());

  // A new version copies the damaged store first and reports that copy.
  Startup& upgraded = launch("2.0 (2)");
  ASSERT_TRUE(upgraded.problem());
  ASSERT_EQ(backups().size(), 1u);
  EXPECT_EQ(upgraded.problem()->backup, backups().front());
  EXPECT_EQ(lastOpenedBy(), "1.0 (1)") << "a failed open recorded its version";

  // Again: no new copy for this version; the newest entry of Backups is reported.
  Startup& again = launch("2.0 (2)");
  ASSERT_TRUE(again.problem());
  EXPECT_EQ(backups().size(), 1u);
  EXPECT_EQ(again.problem()->backup, backups().front());
}

TEST_F(StartupTest, OldBackupsArePrunedAfterASuccessfulOpenOnly) {
  launch("1.0 (1)");
  launch("2.0 (2)");
  ASSERT_EQ(backups().size(), 1u);
  if (!DataStore::creationDate(backups().front())) {
    GTEST_SKIP() << "this file system keeps no creation times";
  }
  // Birth times cannot be set: the clock goes four days ahead instead.
  world.clock.setWallTime(std::chrono::system_clock::now() + std::chrono::hours(96));
  const fs::path shard = world.support / "Store" / "shard-03.box";
  const fs::path keep = world.support / "shard-03.kept";
  fs::copy_file(shard, keep);
  damageShard();
  launch("2.0 (2)");
  EXPECT_EQ(backups().size(), 1u) << "a failed open pruned";

  fs::copy_file(keep, shard, fs::copy_options::overwrite_existing);
  Startup& repaired = launch("2.0 (2)");
  EXPECT_TRUE(repaired.hasMessenger());
  EXPECT_TRUE(backups().empty());
}

// No reader of the earlier version's store exists: it is left as it is, and the app starts with
// an empty store beside it instead of failing at every launch.
TEST_F(StartupTest, AnOldStoreWithoutAReaderIsLeftUntouched) {
  fs::create_directories(world.support);
  const std::vector<fs::path> oldFiles = {world.support / "Tavelo-v2.store",
                                          world.support / "Tavelo-v2.store-wal"};
  for (const fs::path& file : oldFiles) std::ofstream(file) << file.filename().string();
  Startup& first = launch();
  EXPECT_TRUE(first.hasMessenger());
  EXPECT_FALSE(first.hasProblem());
  for (const fs::path& file : oldFiles) {
    std::ifstream in(file);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ(content, file.filename().string());
  }
  EXPECT_TRUE(backups().empty());
}

TEST_F(StartupTest, OpeningAgainWhenReadyKeepsTheStoreAndTheMessenger) {
  Startup& ready = launch();
  EncryptedStore* store = ready.store();
  Messenger* messenger = ready.messenger();
  ready.open();
  EXPECT_FALSE(ready.isOpening());
  EXPECT_EQ(ready.store(), store);
  EXPECT_EQ(ready.messenger(), messenger);

  // A key error now only sets a problem, which the root view does not show once ready.
  world.keyring->fail(MemoryKeyring::Operation::read, "", -25293);
  world.vault->forgetKey();
  ready.open();
  ASSERT_TRUE(ready.problem());
  EXPECT_EQ(ready.problem()->kind, ProblemKind::storageKey);
  EXPECT_EQ(ready.store(), store);
  EXPECT_EQ(ready.messenger(), messenger);
}

// A restore cut short after its key went in is ended before the key is read, also when the
// keyring is locked at launch; a staging folder of a restore running in this process is left.
TEST_F(StartupTest, ARestoreCutShortIsEndedBeforeTheKeyIsRead) {
  launch();
  startup.reset();
  QTemporaryDir scratch;
  const fs::path folder = scratch.path().toStdString();
  BackupSource source(folder / "other");
  source.contents.settings = settingsList({{"displayName", std::string("Ana")}});
  const RecoveryCode code(Bytes(16, 5));
  Backup::make(source.contents, code, folder / "saved.ruvobackup", {});
  const fs::path staging = world.support / ".restore-0F8FAD5B-D9CB-469F-A165-70867728950E";
  {
    const Backup::Restored restored =
        Backup::restore(folder / "saved.ruvobackup", code, staging, {});
    UserDefaults defaults(world.settingsFile);
    struct Crash {};
    EXPECT_THROW(Backup::install(restored, staging,
                                 {*world.vault, world.support / "Store",
                                  FileTransfer::filesDirectory(), defaults},
                                 [](Backup::InstallStep step) {
                                   if (step == Backup::InstallStep::keyInstalled) throw Crash{};
                                 }),
                 Crash);
  }

  world.lockKeyring();
  world.relaunchVault();
  startup = std::make_unique<Startup>(world.startupEnvironment());
  startup->open();
  EXPECT_TRUE(startup->waitingForUnlock());
  EXPECT_FALSE(startup->hasProblem());
  EXPECT_TRUE(fs::exists(staging));
  world.unlockKeyring();
  ASSERT_TRUE(opened(*startup));
  ASSERT_TRUE(startup->hasMessenger()) << (startup->problem() ? startup->problem()->text : "");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(world.vault->storageKey() == source.vaultKey);
  EXPECT_EQ(startup->settings()->displayName(), "Ana");

  // Opening again over an open store leaves a restore's staging folder to that restore.
  fs::create_directories(staging / "Store");
  startup->open();
  EXPECT_TRUE(fs::exists(staging));
}

}  // namespace
}  // namespace ruvo::test
