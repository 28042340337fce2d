/*
 * Checks how an encrypted archive becomes an installation again: restoring into a staging folder,
 * proving that the staged store opens, and installing the staged result over older data. The base
 * fixture makes one good archive from a source installation; tests restore it as it is, or take
 * its entries, edit them and seal them again under the same code, so that a refusal comes from the
 * content and not from the seal. Installing needs both what restore returned and the staging
 * folder it filled, so restore comes first. Failed restores are also checked for leaving no
 * staging folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "BackupTestSupport.hpp"
#include "backup/BackupInstall.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/SettingsPropertyList.hpp"
#include "platform/biometrics/BiometricProvider.hpp"
#include "store/MemoryKeyring.hpp"
#include "store/StoreFileError.hpp"
#include "store/VaultCore.hpp"

namespace ruvo {
namespace {

using Backup::Failure;
namespace fs = std::filesystem;

class BackupRestore : public ::testing::Test {
 protected:
  BackupRestore() {
    // This file makes the archive end with an entry under the files prefix, which the test about
    // names repeated after the files relies on.
    source.addFile(test::blobName, 100'000);
    // The first six keys return on install and the last four do not. The -1 is stored as an
    // unsigned 18446744073709551615, so reading it back as -1 checks the signed conversion as
    // well.
    source.contents.settings = test::settingsList({
        {"displayName", std::string("Ana")},
        {"relays", std::vector<std::string>{"wss://one.example", "wss://two.example"}},
        {"retentionDays", std::int64_t{30}},
        {"socksPort", std::int64_t{-1}},
        {"backupHadAppLock", true},
        {"customBridges", Bytes{1, 2, 3}},
        {"serverList", Bytes{9, 9}},
        {"databaseLastOpenedBy", std::string("1.0 (1)")},
        {"somethingElse", std::string("kept out")},
        {"autoDownloadMB", 2.5},  // a real: the user defaults hold no such value
    });
    digests = Backup::make(source.contents, code, archive, {});
  }

  // Takes entries (name and content) in order; writes them as an archive under the code.
  void writeEntries(const std::vector<std::pair<std::string, Bytes>>& entries) {
    // Nothing checks the entries here, so a list may lack, repeat or misname them. That is how the
    // tests make archives that are well sealed but wrong inside.
    Bytes plain;
    for (const auto& [name, content] : entries)
      plain = test::joined(plain, test::entryBytes(name, content));
    plain.push_back(Backup::endMarker);
    // Replaces the fixture's good archive, so goodEntries() has to be called before this and not
    // after.
    test::writeSealedStream(archive, code, plain);
  }
  // The entries of a good archive, to edit.
  std::vector<std::pair<std::string, Bytes>> goodEntries() const {
    // Archive order is kept, and tests rely on it by position: 0 is the manifest, 1 the vault key,
    // 2 the settings.
    std::vector<std::pair<std::string, Bytes>> entries;
    for (auto& entry : test::readAllEntries(archive, code))
      entries.emplace_back(entry.name, entry.content);
    return entries;
  }
  // Called without an argument it passes an empty function, so restoring with nobody listening to
  // progress is covered too.
  Backup::Restored restore(const Backup::ProgressReport& report = {}) {
    return Backup::restore(archive, code, staging, report);
  }

  // Declared first because the paths below are built from it; it is therefore also destroyed last,
  // after everything that uses the folder.
  test::TemporaryFolder temporary;
  test::BackupSource source{temporary / "old"};
  RecoveryCode code = test::fixedCode();
  fs::path archive = temporary / "saved.ruvobackup";
  // The base fixture does not create the parent "new", so restore has to make the whole path. In
  // the install fixture the parent is the target itself.
  fs::path staging = temporary / "new" / ".restore-1";
  Backup::Digests digests;
};

TEST_F(BackupRestore, StagesTheStoreAndFilesAndReturnsTheRest) {
  std::vector<double> reports;
  const Backup::Restored restored = restore([&](double fraction) { reports.push_back(fraction); });
  EXPECT_TRUE(restored.vaultKey == source.vaultKey);
  EXPECT_EQ(restored.settings, source.contents.settings);
  EXPECT_EQ(restored.manifest.appVersion, "2.0 (15)");
  for (const auto& name : EncryptedStore::fileNames()) {
    EXPECT_EQ(test::readBytes(staging / "Store" / name),
              test::readBytes(source.contents.storeFolder / name))
        << name;
  }
  EXPECT_EQ(test::readBytes(staging / "Files" / test::blobName),
            test::readBytes(source.contents.filesFolder / test::blobName));
  // Only the owner may enter the staging folder.
  EXPECT_EQ(fs::status(staging).permissions(), fs::perms(0700));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 1.0);
  // Fractions may repeat but not fall, and the last one must be exactly 1.0, so that a caller can
  // take that value as the end.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
}

TEST_F(BackupRestore, RefusedArchivesLeaveNoStagingFolder) {
  const auto edited =
      [&](const std::function<void(std::vector<std::pair<std::string, Bytes>>&)>& edit) {
        // Reads the good archive afresh for each case. This works because the whole table is built
        // before the loop below first overwrites the archive.
        auto entries = goodEntries();
        edit(entries);
        return entries;
      };
  const auto named = [](std::vector<std::pair<std::string, Bytes>>& entries,
                        const std::string& name) -> Bytes& {
    // The name must be in the list: the iterator is followed without a check for end().
    return std::find_if(entries.begin(), entries.end(),
                        [&](const auto& e) { return e.first == name; })
        ->second;
  };
  // Each case makes one change to a good list. Removing one byte from the 32-byte key leaves 31,
  // begin() + 2 is the settings entry, and 1048577 bytes is 1 MiB plus one.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> entries;
    Failure failure;
  } cases[] = {
      {"format 2", edited([&](auto& e) {
         named(e, "manifest.json") =
             test::bytesOf(R"({"format":2,"appVersion":"9","createdAt":1})");
       }),
       Failure::newerFormat()},
      {"manifest not JSON",
       edited([&](auto& e) { named(e, "manifest.json") = test::bytesOf("{"); }),
       Failure::notABackup()},
      {"31-byte vault key", edited([&](auto& e) { named(e, "vault-key").pop_back(); }),
       Failure::notABackup()},
      {"no settings", edited([](auto& e) { e.erase(e.begin() + 2); }), Failure::notABackup()},
      {"no manifest", edited([](auto& e) { e.erase(e.begin()); }), Failure::notABackup()},
      {"unknown store file",
       edited([](auto& e) { e.emplace_back("Store/shard-16.box", Bytes(5, 1)); }),
       Failure::unexpectedEntry("Store/shard-16.box")},
      {"unknown name", edited([](auto& e) { e.emplace_back("notes.txt", Bytes(5, 1)); }),
       Failure::unexpectedEntry("notes.txt")},
      {"stray file", edited([](auto& e) { e.emplace_back("Files/../vault-key", Bytes(5, 1)); }),
       Failure::unexpectedEntry("Files/../vault-key")},
      {"huge settings", edited([&](auto& e) { named(e, "settings.plist") = Bytes(1048577, 0); }),
       Failure::unexpectedEntry("settings.plist")},
  };
  for (const auto& c : cases) {
    writeEntries(c.entries);
    // Only Failure is caught. Another exception type would leave the loop and fail the test, so
    // each case fixes the type of the error as well as its value.
    try {
      (void)restore();
      ADD_FAILURE() << c.what << ": restored";
    } catch (const Failure& failure) {
      EXPECT_TRUE(failure == c.failure) << c.what << ": " << failure.what();
    }
    EXPECT_FALSE(fs::exists(staging)) << c.what;
  }
  const std::string text = Failure::unexpectedEntry("notes.txt").what();
  EXPECT_NE(text.find("(notes.txt)"), std::string::npos);
}

TEST_F(BackupRestore, AWrongCodeOrAStoreUnderAnotherKeyLeavesNoStagingFolder) {
  EXPECT_BACKUP_FAILURE(Backup::restore(archive, test::fixedCode(0x99), staging, {}),
                        Failure::wrongCodeOrDamaged());
  EXPECT_FALSE(fs::exists(staging));

  // Every store file is staged before the store is opened, and fails under the archived key.
  auto entries = goodEntries();
  // The source key is 32 bytes of 0x33. This one has the right length and so passes as a key, but
  // the store was not written under it.
  entries[1].second = Bytes(32, 0x44);
  writeEntries(entries);
  // Remembered from inside the progress reports, because the folder is already gone by the time
  // the exception arrives.
  bool stateStaged = false;
  EXPECT_THROW((void)restore([&](double) {
                 stateStaged = stateStaged || fs::exists(staging / "Store/state.box");
               }),
               StoreFileError);
  EXPECT_TRUE(stateStaged);
  EXPECT_FALSE(fs::exists(staging));

  // Opening a pipe for reading in the ordinary way waits until a writer appears, and none ever
  // does here. The refusal must therefore come without such a wait.
  ASSERT_EQ(::mkfifo((temporary / "fifo").c_str(), 0600), 0);
  EXPECT_BACKUP_FAILURE(Backup::restore(temporary / "fifo", code, staging, {}),
                        Failure::notABackup());
  EXPECT_FALSE(fs::exists(staging));
}

// The store is proved while the files stream in; an archive that names the key or a store file
// again after the files have begun must be proved against what it finally holds.
TEST_F(BackupRestore, AKeyOrStoreFileNamedAgainAfterTheFilesIsWhatTheProofChecks) {
  const struct {
    const char* what;
    std::string name;
    Bytes content;
  } cases[] = {
      {"another key", std::string(Backup::vaultKeyEntry), Bytes(32, 0x44)},
      {"a damaged shard", std::string(Backup::storePrefix) + "shard-05.box", Bytes(4128, 7)},
  };
  const auto good = goodEntries();
  // The repeated name only tests what it should if file entries come before it.
  ASSERT_TRUE(good.back().first.starts_with(Backup::filesPrefix));
  for (const auto& c : cases) {
    auto entries = good;
    // The name now occurs twice. The expected StoreFileError shows that the repeat is accepted as
    // an entry and that the later content is what fails the proof.
    entries.emplace_back(c.name, c.content);
    writeEntries(entries);
    EXPECT_THROW((void)restore(), StoreFileError) << c.what;
    EXPECT_FALSE(fs::exists(staging)) << c.what;
  }
}

TEST_F(BackupRestore, TheStoreProofNamesTheFirstFileThatDoesNotOpen) {
  const fs::path store = source.contents.storeFolder;
  // Opens cleanly first, so the failure below can only come from the damage done in between.
  EXPECT_NO_THROW(Backup::proveStoreOpens(store, source.vaultKey));
  test::writeBytes(store / "state.box", Bytes(100, 1));
  Bytes shard = test::readBytes(store / "shard-03.box");
  // Changing one bit keeps the size, so the shard is found and read but fails to decrypt.
  shard.back() ^= 1;
  test::writeBytes(store / "shard-03.box", shard);
  fs::remove(store / "shard-09.box");
  try {
    Backup::proveStoreOpens(store, source.vaultKey);
    ADD_FAILURE() << "the damaged store opened";
  } catch (const StoreFileError& error) {
    // Three files are bad: state.box, shard-03 and the missing shard-09. Naming shard-03 shows
    // that shards are tried in number order and before state.box, although state.box was damaged
    // first.
    EXPECT_EQ(error.fileName(), "shard-03.box");
    EXPECT_EQ(error.damage(), StoreFileError::Damage::undecryptable);
  }
}

// Adds an installation that already holds a store, a file and a passphrase item, so that tests can
// tell replaced data from data left alone.
class BackupInstall : public BackupRestore {
 protected:
  BackupInstall() {
    fs::create_directories(target / "Store");
    test::writeBytes(target / "Store" / "shard-00.box", Bytes(3, 3));
    fs::create_directories(target / "Files");
    test::writeBytes(target / "Files" / "old", Bytes(3, 3));
    keyring->put(VaultCore::passphraseAccount, Bytes(5, 5));
  }
  Backup::Installation installation() {
    return {vault, target / "Store", target / "Files", defaults};
  }

  fs::path target = temporary / "new";
  // Must stay above the vault, whose initializer uses it.
  std::shared_ptr<test::MemoryKeyring> keyring = std::make_shared<test::MemoryKeyring>();
  VaultCore vault{Keychain(keyring->service(), keyring), temporary / "vault-check",
                  [] { return false; }, std::make_shared<platform::NoBiometricProvider>()};
  UserDefaults defaults{temporary / "config" / "settings.json"};
};

TEST_F(BackupInstall, PutsTheKeyFoldersAndRestorableSettingsInPlace) {
  // The archive carries its own serverList, the bytes 9, 9. A value set beforehand shows that
  // installing neither overwrites nor removes this machine's.
  defaults.set("serverList", std::string("this machine's own"));
  const Backup::Restored restored = restore();
  Backup::install(restored, staging, installation());

  // The passphrase item put there by the fixture must go, and the vault must then hand out the
  // archived key.
  EXPECT_FALSE(keyring->get(VaultCore::passphraseAccount));
  EXPECT_TRUE(vault.storageKey() == source.vaultKey);
  EXPECT_NO_THROW((void)EncryptedStore::readAll(target / "Store", deriveStoreKey(source.vaultKey)));
  EXPECT_EQ(test::readBytes(target / "Files" / test::blobName),
            test::readBytes(source.contents.filesFolder / test::blobName));
  EXPECT_FALSE(fs::exists(target / "Files" / "old"));
  EXPECT_FALSE(fs::exists(staging));

  // A second object on the same file sees what was written to disk, not what the first one holds
  // in memory.
  const UserDefaults reread(defaults.file());
  EXPECT_EQ(reread.string("displayName"), "Ana");
  EXPECT_EQ(reread.strings("relays"),
            (UserDefaults::Strings{"wss://one.example", "wss://two.example"}));
  EXPECT_EQ(reread.optionalInteger("retentionDays"), 30);
  EXPECT_EQ(reread.optionalInteger("socksPort"), -1);
  EXPECT_EQ(reread.optionalBoolean("backupHadAppLock"), true);
  EXPECT_EQ(reread.data("customBridges"), (Bytes{1, 2, 3}));
  EXPECT_EQ(reread.string("serverList"), "this machine's own");
  EXPECT_FALSE(reread.object("databaseLastOpenedBy"));
  EXPECT_FALSE(reread.object("somethingElse"));
  EXPECT_FALSE(reread.object("autoDownloadMB"));
}

TEST_F(BackupInstall, SettingsThatAreNoPropertyListFailAndOthersSetNothing) {
  Backup::Restored restored = restore();
  // Spoiled after a good restore, so install fails with a full staging folder, which it must still
  // remove.
  restored.settings = test::bytesOf("not a list");
  EXPECT_THROW(Backup::install(restored, staging, installation()), Backup::SettingsListError);
  // Read before anything changed.
  EXPECT_TRUE(keyring->get(VaultCore::passphraseAccount));
  EXPECT_EQ(test::readBytes(target / "Files" / "old"), Bytes(3, 3));
  EXPECT_FALSE(fs::exists(staging));

  // A well-formed list whose root is an array is not an error: it gives no settings, unlike the
  // malformed text above, which throws.
  EXPECT_EQ(Backup::readSettingsList(
                test::bytesOf("<?xml version=\"1.0\"?><plist "
                              "version=\"1.0\"><array><string>a</string></array></plist>")),
            std::nullopt);
}

TEST(BackupSettings, RestorableKeysAreTheAppSettingsButTheServerListAndTheTwoFlags) {
  std::set<std::string> restorable;
  for (const auto& key : AppSettings::allKeys()) {
    if (Backup::isRestorableSetting(key)) restorable.insert(key);
  }
  for (const char* flag : {"backupHadAppLock", "backupHadTouchID"}) {
    EXPECT_TRUE(Backup::isRestorableSetting(flag));
    restorable.insert(flag);
  }
  // A restorable key added to AppSettings changes this count, so the number has to be updated
  // along with it.
  EXPECT_EQ(restorable.size(), 24u);
  EXPECT_FALSE(Backup::isRestorableSetting("serverList"));
  EXPECT_FALSE(Backup::isRestorableSetting("databaseLastOpenedBy"));
  EXPECT_FALSE(Backup::isRestorableSetting(""));
}

}  // namespace
}  // namespace ruvo
