#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ArchiveFile.hpp"
#include "backup/ArchiveFormat.hpp"
#include "backup/ArchiveReader.hpp"
#include "backup/ArchiveWriter.hpp"
#include "backup/Manifest.hpp"
#include "backup/RecoveryCode.hpp"
#include "messenger/BackupContents.hpp"
#include "messenger/UserDefaults.hpp"
#include "platform/crypto/PlatformCrypto.hpp"

namespace ruvo {
class VaultCore;
}

// Making, checking, restoring and installing a backup. make, verify and restore run on a
// background task (nothing else writes the store or the files folder meanwhile); install
// (BackupInstall.hpp) runs on the main thread once the messenger is stopped and the store closed.
namespace ruvo::Backup {

// The entry names every archive carries.
inline constexpr std::string_view manifestEntry = "manifest.json";
inline constexpr std::string_view vaultKeyEntry = "vault-key";
inline constexpr std::string_view settingsEntry = "settings.plist";
inline constexpr std::string_view storePrefix = "Store/";
inline constexpr std::string_view filesPrefix = "Files/";
// The largest manifest, vault key or settings entry a restore reads into memory.
inline constexpr std::uint64_t largestKeptEntry = 1048576;

// What a restore unpacked besides the staged folders.
struct Restored {
  platform::SymmetricKey vaultKey;
  Bytes settings;
  Manifest manifest;
};

// The state of one restore's entry handler: where entries are staged, the progress so far and
// the small entries kept in memory.
struct Staging {
  std::filesystem::path folder;
  std::uint64_t expectedTotal = 1;
  ProgressReport report;
  std::uint64_t runningCount = 0;
  std::map<std::string, Bytes> kept;

  ~Staging();
};

// Where an install puts a restore: the vault that takes the key, the app's store and files
// folders, and the user defaults that take the settings.
struct Installation {
  VaultCore& vault;
  std::filesystem::path storeFolder;
  std::filesystem::path filesFolder;
  UserDefaults& defaults;
};

// Takes where an archive is to go and the folders that erasing empties; refuses, before the
// messenger hands over anything, a place the archive cannot be kept at: Failure(erasedFolder) for
// one at or under those folders (real paths compared, see Erase::wouldErase), where the erase
// that follows the backup would delete it or where it would overwrite the data it is made of;
// Failure(cannotWriteThere) when something other than a regular file is there. Throws nothing
// else.
void checkDestination(const std::filesystem::path& destination,
                      const std::vector<std::filesystem::path>& erasedFolders);

// Takes what the messenger handed over, the recovery code, the archive's path and the progress
// report; writes the archive (replacing any regular file there, created 0600), syncs it and its
// folder, and returns the digests of its entries. The progress stays below 1 until the archive is
// durable. Throws filesystem_error (a store file missing included), Failure(cannotWriteThere) when
// the destination is not a regular file, PlatformCryptoError. On failure a partial archive stays
// for the caller to delete.
Digests make(const Contents& contents, const RecoveryCode& code,
             const std::filesystem::path& destination, const ProgressReport& report,
             FileSystem& files = FileSystem::system());

// Takes an archive, the recovery code and the digests make returned; reads the archive back from
// the medium (its cached pages dropped first) and compares every entry. Throws what read throws,
// and Failure(verificationFailed) when any name or digest differs.
void verify(const std::filesystem::path& archive, const RecoveryCode& code, const Digests& expected,
            FileSystem& files = FileSystem::system());

// Takes an archive, the recovery code, a staging folder that does not exist yet and the progress
// report; unpacks the store and files into "Store" and "Files" there and proves that the staged
// store opens with the archived key. On any failure the staging folder is removed. Throws what
// read throws; Failure(newerFormat) for a manifest of a later format, Failure(notABackup) for a
// missing or undecodable manifest, a vault key that is not 32 bytes or no settings,
// Failure(unexpectedEntry) for a name a restore doesn't know; the store's error when the staged
// store doesn't open; filesystem_error.
Restored restore(const std::filesystem::path& archive, const RecoveryCode& code,
                 const std::filesystem::path& staging, const ProgressReport& report);

// Takes the restore's state and an entry; keeps the manifest, vault key and settings in memory
// and streams store and file entries into the staging folder, reporting progress. Throws as
// restore says for each entry, filesystem_error, and what the content reader throws.
void stageEntry(Staging& staging, const std::string& name, std::uint64_t size,
                ContentReader& content);

// Takes a store folder and the storage key; reads and decodes every store file under the key
// derived from it, two files at a time on two threads where the machine has two cores, so that the
// whole store is never in memory. Throws the store's error of the first file (in file order) that
// doesn't open or decode.
void proveStoreOpens(const std::filesystem::path& storeFolder,
                     const platform::SymmetricKey& storageKey);

// Takes a settings key; returns whether an install writes it back: every key of the app's
// settings but "serverList", and "backupHadAppLock" and "backupHadTouchID".
bool isRestorableSetting(std::string_view key);

}  // namespace ruvo::Backup
