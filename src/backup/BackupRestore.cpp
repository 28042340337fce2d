// Unpacking an archive into a staging folder and installing what was staged.

#include <algorithm>
#include <system_error>

#include "backup/BackupFailure.hpp"
#include "backup/BackupOperations.hpp"
#include "crypto/SecretBytes.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/SettingsPropertyList.hpp"
#include "platform/PrivateFolder.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "store/VaultServices.hpp"

namespace ruvo::Backup {

namespace fs = std::filesystem;

namespace {

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool isStoreFileName(std::string_view name) {
  const auto& names = EncryptedStore::fileNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

const Bytes* keptEntry(const Staging& staging, std::string_view name) {
  const auto found = staging.kept.find(std::string(name));
  return found == staging.kept.end() ? nullptr : &found->second;
}

}  // namespace

Staging::~Staging() {
  for (auto& [name, bytes] : kept) wipe(bytes);
}

void stageEntry(Staging& staging, const std::string& name, std::uint64_t size,
                ContentReader& content) {
  if (name == manifestEntry || name == vaultKeyEntry || name == settingsEntry) {
    if (size > largestKeptEntry) throw Failure::unexpectedEntry(name);
    Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    content.readInto(
        [&bytes](ByteView piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    // The manifest comes first in every archive: a newer one is refused before anything is
    // unpacked.
    if (name == manifestEntry && Manifest::decode(bytes).format > formatVersion) {
      throw Failure::newerFormat();
    }
    Bytes& slot = staging.kept[name];
    wipe(slot);
    slot = std::move(bytes);
    return;
  }
  static_assert(storePrefix.size() == filesPrefix.size());
  const std::string_view rest =
      std::string_view(name).substr(std::min(name.size(), storePrefix.size()));
  const bool known = (name.starts_with(storePrefix) && isStoreFileName(rest)) ||
                     (name.starts_with(filesPrefix) && isAllowedFileName(rest));
  if (!known) throw Failure::unexpectedEntry(name);

  const FileDescriptor file = createForWriting(staging.folder / name);
  content.readInto([&](ByteView piece) {
    file.writeAll(piece);
    staging.runningCount += piece.size();
    if (staging.report) {
      staging.report(std::min(1.0, static_cast<double>(staging.runningCount) /
                                       static_cast<double>(staging.expectedTotal)));
    }
  });
}

Restored restore(const fs::path& archive, const RecoveryCode& code, const fs::path& staging,
                 const ProgressReport& report) {
  removeQuietly(staging);
  try {
    platform::makePrivateFolder(staging);
    fs::create_directory(staging / "Store");
    fs::create_directory(staging / "Files");

    Staging state;
    state.folder = staging;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(archive, error);
    state.expectedTotal = error || size == 0 ? 1 : size;
    state.report = report;
    read(archive, code.bytes(),
         [&state](const std::string& name, std::uint64_t entrySize, ContentReader& content) {
           stageEntry(state, name, entrySize, content);
         });

    const Bytes* manifest = keptEntry(state, manifestEntry);
    const Bytes* vaultKey = keptEntry(state, vaultKeyEntry);
    const Bytes* settings = keptEntry(state, settingsEntry);
    if (!manifest || !vaultKey || vaultKey->size() != platform::ChaChaPoly::keyByteCount ||
        !settings) {
      throw Failure::notABackup();
    }
    Restored restored{platform::SymmetricKey(*vaultKey), *settings, Manifest::decode(*manifest)};
    proveStoreOpens(staging / "Store", restored.vaultKey);
    if (report) report(1);
    return restored;
  } catch (...) {
    removeQuietly(staging);
    throw;
  }
}

void proveStoreOpens(const fs::path& storeFolder, const platform::SymmetricKey& storageKey) {
  const platform::SymmetricKey key = deriveStoreKey(storageKey);
  for (int index = 0; index <= EncryptedStore::stateFileIndex; ++index) {
    const std::string name = EncryptedStore::baseName(index);
    if (index == EncryptedStore::stateFileIndex) {
      (void)EncryptedStore::readFile<StatePayload>(name, storeFolder, key);
    } else {
      (void)EncryptedStore::readFile<ShardPayload>(name, storeFolder, key);
    }
  }
}

void install(const Restored& restored, const fs::path& staging, const Installation& target) {
  target.vault.installStorageKey(restored.vaultKey.bytes());
  for (const auto& [name, destination] :
       {std::pair{"Store", target.storeFolder}, std::pair{"Files", target.filesFolder}}) {
    removeQuietly(destination);
    std::error_code error;
    fs::rename(staging / name, destination, error);
    if (error) {
      // A store sealed under the old key, or half of one, would not open under the new key; with
      // nothing there the next start makes an empty store and the restore can run again.
      removeQuietly(target.storeFolder);
      throw fs::filesystem_error("rename", staging / name, destination, error);
    }
  }
  removeQuietly(staging);
  const auto settings = readSettingsList(restored.settings);
  if (!settings) return;
  for (const auto& [key, value] : *settings) {
    if (isRestorableSetting(key)) target.defaults.set(key, value);
  }
}

bool isRestorableSetting(std::string_view key) {
  if (key == "backupHadAppLock" || key == "backupHadTouchID") return true;
  return key != "serverList" && AppSettings::allKeys().count(std::string(key)) != 0;
}

}  // namespace ruvo::Backup
