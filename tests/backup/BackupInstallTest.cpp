// An install cut short at every step, then a start: the folder is the old installation or the
// whole restore, and it starts. A locked keyring refuses before anything changes. Start-up
// removes what crashed writes and checks left, and only that.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "BackupTestSupport.hpp"
#include "backup/BackupInstall.hpp"
#include "platform/biometrics/BiometricProvider.hpp"
#include "store/MemoryKeyring.hpp"
#include "store/VaultCore.hpp"

namespace ruvo {
namespace {

namespace fs = std::filesystem;
using Backup::InstallStep;

// What a crash does to an install: it stops there.
struct Crash {};

// Which installation a start found.
enum class Found { old, restored, fresh };

class InstallCrash : public ::testing::Test {
 protected:
  InstallCrash() {
    source.addFile(test::blobName, 5000);
    source.contents.settings = test::settingsList({{"displayName", std::string("Ana")}});
    Backup::make(source.contents, code, archive, {});
  }

  // Takes whether the old installation's key is protected by a passphrase; makes that
  // installation: its key (0x22) in the keyring, its check file, an empty store and a setting.
  void makeOldInstallation(bool passphrase) {
    if (passphrase) {
      keyring->put(VaultCore::passphraseAccount,
                   VaultCore::wrapKey(oldKey.bytes(), "pw", VaultCore::minimumIterations));
    } else {
      keyring->put(VaultCore::plainAccount, Bytes(oldKey.bytes().begin(), oldKey.bytes().end()));
    }
    fs::create_directories(checkFile.parent_path());
    test::writeBytes(checkFile, VaultCore::checkValue(oldKey));
    EncryptedStore::writeAll({}, {}, StatePayload{}, target / "Store", deriveStoreKey(oldKey));
    std::error_code blocked;
    fs::create_directories(filesFolder, blocked);
    UserDefaults(settingsFile).set("displayName", std::string("Old"));
  }

  std::unique_ptr<VaultCore> makeVault() {
    const fs::path store = target / "Store";
    return std::make_unique<VaultCore>(
        Keychain(keyring->service(), keyring), checkFile, [store] { return fs::exists(store); },
        std::make_shared<platform::NoBiometricProvider>());
  }

  // Takes a crash point (none: the install runs to its end); stages the archive and installs it.
  void install(std::optional<InstallStep> crashAt) {
    const Backup::Restored restored = Backup::restore(archive, code, staging, {});
    const auto vault = makeVault();
    UserDefaults defaults(settingsFile);
    const auto crash = [crashAt](InstallStep step) {
      if (step == crashAt) throw Crash{};
    };
    if (crashAt) {
      EXPECT_THROW(Backup::install(restored, staging,
                                   {*vault, target / "Store", filesFolder, defaults}, crash),
                   Crash);
    } else {
      Backup::install(restored, staging, {*vault, target / "Store", filesFolder, defaults});
    }
  }

  // Takes nothing; starts as the app does (settling, the key, the store) and returns what it
  // found, checking that it is all of one installation and that nothing staged is left.
  Found start() {
    const auto vault = makeVault();
    UserDefaults defaults(settingsFile);
    Backup::recoverAtStart({*vault, target / "Store", filesFolder, defaults});
    if (vault->needsUnlock()) vault->unlockWithPassphrase("pw");
    const platform::SymmetricKey key = vault->storageKey();
    EXPECT_NO_THROW((void)EncryptedStore::load(target / "Store", deriveStoreKey(key)));
    EXPECT_FALSE(fs::exists(staging));
    const bool hasBlob = fs::exists(filesFolder / test::blobName);
    const std::optional<std::string> name = defaults.string("displayName");
    if (key == source.vaultKey) {
      EXPECT_TRUE(hasBlob);
      EXPECT_EQ(name, "Ana");
      EXPECT_FALSE(keyring->get(VaultCore::passphraseAccount));
      return Found::restored;
    }
    EXPECT_FALSE(hasBlob);
    EXPECT_EQ(name, "Old");
    return key == oldKey ? Found::old : Found::fresh;
  }

  test::TemporaryFolder temporary;
  test::BackupSource source{temporary / "source"};
  RecoveryCode code = test::fixedCode();
  fs::path archive = temporary / "saved.ruvobackup";
  fs::path target = temporary / "data";
  fs::path staging = target / ".restore-0F8FAD5B-D9CB-469F-A165-70867728950E";
  fs::path checkFile = temporary / "check" / "Ruvo-vault-check";
  fs::path settingsFile = temporary / "config" / "settings.json";
  fs::path filesFolder = target / "Files";
  platform::SymmetricKey oldKey{Bytes(32, 0x22)};
  std::shared_ptr<test::MemoryKeyring> keyring = std::make_shared<test::MemoryKeyring>();
};

TEST_F(InstallCrash, EveryCrashPointStartsAsTheOldInstallationOrTheWholeRestore) {
  const auto removeItem = [this](const char* account) {
    keyring->remove({keyring->service(), account, true});
  };
  const struct Case {
    const char* what;
    std::optional<InstallStep> crashAt;
    std::function<void()> alsoDone;  // what the crash interrupted had done besides
    Found plainOld;
    Found protectedOld;
  } cases[] = {
      {"unpacked, install not begun", std::nullopt, [] {}, Found::old, Found::old},
      {"marked", InstallStep::prepared, [] {}, Found::old, Found::old},
      {"old key item removed, new one not written", InstallStep::prepared,
       [&] { removeItem(VaultCore::plainAccount); }, Found::fresh, Found::old},
      {"new key written, old items still there", InstallStep::prepared,
       [&] { keyring->put(VaultCore::plainAccount, Bytes(32, 0x33)); }, Found::restored,
       Found::restored},
      {"key installed", InstallStep::keyInstalled, [] {}, Found::restored, Found::restored},
      {"old store half removed", InstallStep::keyInstalled,
       [&] { fs::remove(target / "Store" / "shard-00.box"); }, Found::restored, Found::restored},
      {"store moved", InstallStep::storeMoved, [] {}, Found::restored, Found::restored},
      {"files moved", InstallStep::filesMoved, [] {}, Found::restored, Found::restored},
      {"settings written", InstallStep::settingsWritten, [] {}, Found::restored, Found::restored},
      {"unmarked, half removed", InstallStep::settingsWritten,
       [&] { fs::remove(staging / "install"); }, Found::restored, Found::restored},
  };
  for (const bool passphrase : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (passphrase ? ", old key protected" : ", old key plain"));
      fs::remove_all(target);
      fs::remove_all(checkFile.parent_path());
      fs::remove_all(settingsFile.parent_path());
      keyring->clearFailures();
      removeItem(VaultCore::plainAccount);
      removeItem(VaultCore::passphraseAccount);
      fs::create_directories(checkFile.parent_path());
      makeOldInstallation(passphrase);

      if (c.crashAt) {
        install(c.crashAt);
      } else {
        (void)Backup::restore(archive, code, staging, {});
      }
      c.alsoDone();
      const Found found = start();
      EXPECT_EQ(found, passphrase ? c.protectedOld : c.plainOld);
      // Started again, it stays what it was; undone, the restore can run again.
      EXPECT_EQ(start(), found);
      if (found != Found::restored) {
        install(std::nullopt);
        EXPECT_EQ(start(), Found::restored);
      }
    }
  }
}

TEST_F(InstallCrash, AMoveThatFailsIsFinishedByTheNextStartOnceItCanBeMade) {
  // Something in the way of the files folder: the store is in place by then.
  const fs::path blocked = temporary / "blocked";
  filesFolder = blocked / "Files";
  test::writeBytes(blocked, Bytes(1, 1));
  makeOldInstallation(false);
  const Backup::Restored restored = Backup::restore(archive, code, staging, {});
  {
    const auto vault = makeVault();
    UserDefaults defaults(settingsFile);
    EXPECT_THROW(
        Backup::install(restored, staging, {*vault, target / "Store", filesFolder, defaults}),
        fs::filesystem_error);
    EXPECT_TRUE(fs::exists(staging / "Files" / test::blobName));
  }
  fs::remove(blocked);
  EXPECT_EQ(start(), Found::restored);
}

TEST_F(InstallCrash, ALockedKeyringRefusesTheInstallAndChangesNothing) {
  makeOldInstallation(false);
  const auto vault = makeVault();
  EXPECT_NO_THROW(Backup::checkKeyringReady(*vault));
  const Backup::Restored restored = Backup::restore(archive, code, staging, {});
  // Locked: the keyring answers nothing and takes nothing.
  for (const auto operation :
       {test::MemoryKeyring::Operation::read, test::MemoryKeyring::Operation::add,
        test::MemoryKeyring::Operation::remove}) {
    keyring->fail(operation, "", platform::keyringStatus::interactionNotAllowed);
  }
  EXPECT_THROW(Backup::checkKeyringReady(*vault), Backup::KeyringLocked);
  UserDefaults defaults(settingsFile);
  try {
    Backup::install(restored, staging, {*vault, target / "Store", filesFolder, defaults});
    ADD_FAILURE() << "installed into a locked keyring";
  } catch (const Backup::KeyringLocked& refusal) {
    EXPECT_STREQ(refusal.what(), "Your keyring is locked. Unlock it, then restore again.");
  }
  EXPECT_FALSE(fs::exists(staging));
  keyring->clearFailures();
  EXPECT_EQ(start(), Found::old);
}

TEST_F(InstallCrash, StartRemovesWhatInterruptedWritesLeftAndNothingElse) {
  makeOldInstallation(false);
  const fs::path files = filesFolder;
  const fs::path config = settingsFile.parent_path();
  const fs::path checks = checkFile.parent_path();
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const struct {
    fs::path path;
    bool folder;
    bool swept;
  } entries[] = {
      {files / ("." + test::blobName + ".a1B2c3"), false, true},
      {files / ("." + test::partName + ".XyZ789"), false, true},
      {files / test::partName, false, false},
      {files / ("." + test::blobName + ".a1B2c"), false, false},   // five characters
      {files / ("." + test::blobName + ".a1B2c-"), false, false},  // not a letter or digit
      {files / (test::blobName + ".a1B2c3"), false, false},        // no leading point
      {files / ".notes.txt.a1B2c3", false, false},                 // not a stored file's name
      {files / ("." + test::blobName + ".a1B2c3.x"), false, false},
      {files / ("." + test::blobName + ".QWERTY"), true, false},  // a folder
      {config / ".settings.json.Qx81Za", false, true},
      {config / ".settings.json.Qx81Z", false, false},
      {config / ".other.json.Qx81Za", false, false},
      {config / "settings.json.Qx81Za", false, false},
      {checks / ".Ruvo-vault-check.k2L9pQ", false, true},
      {target / (".check-" + uuid), true, true},
      {target / (".restore-" + uuid), true, true},
      {target / (".restore-" + uuid + "x"), true, false},
      {target / (".restore-0f8fad5b-d9cb-469f-a165-70867728950e"), true, false},  // lower case
      {target / ".restore-0F8FAD5B-D9CB-469F-A165-70867728950", true, false},
      {target / (".check-" + uuid + ".txt"), false, false},
      {target / (".check-" + uuid + "-file"), false, false},
      {target / ("restore-" + uuid), true, false},
  };
  for (const auto& entry : entries) {
    if (entry.folder) {
      fs::create_directories(entry.path / "inside");
    } else {
      test::writeBytes(entry.path, Bytes(3, 3));
    }
  }
  // A check's copy of a store, and a restore's unpacking that never got to its install.
  fs::create_directories(target / (".check-" + uuid) / "Store");
  test::writeBytes(target / (".restore-" + uuid) / "Files" / test::blobName, Bytes(3, 3));

  EXPECT_EQ(start(), Found::old);
  for (const auto& entry : entries) {
    EXPECT_EQ(fs::exists(entry.path), !entry.swept) << entry.path.filename();
  }
}

}  // namespace
}  // namespace ruvo
