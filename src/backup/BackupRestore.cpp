// Unpacking an archive into a staging folder and proving that the staged store opens.

#include <algorithm>
#include <atomic>
#include <future>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/BackupFailure.hpp"
#include "backup/BackupOperations.hpp"
#include "crypto/SecretBytes.hpp"
#include "messenger/AppSettings.hpp"
#include "platform/PrivateFolder.hpp"
#include "store/EncryptedStore.hpp"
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

// Every store file staged and the archived key at hand: the proof that the store opens can start.
std::optional<platform::SymmetricKey> keyForEarlyProof(const Staging& staging,
                                                       const std::set<std::string>& storeStaged) {
  const Bytes* key = keptEntry(staging, vaultKeyEntry);
  if (!key || key->size() != platform::ChaChaPoly::keyByteCount) return std::nullopt;
  if (storeStaged.size() != EncryptedStore::fileNames().size()) return std::nullopt;
  return platform::SymmetricKey(*key);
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
    // Archives put the store before the files, so proving that the store opens (decoding every
    // record, the costliest part of a restore after streaming) overlaps the streaming of the files.
    // The future is joined before the staging folder can be removed, a failed stream included.
    // An archive that names the key or a store file again once the files have begun makes the
    // early proof stale; it is then made again at the end.
    std::set<std::string> storeStaged;
    std::future<void> proof;
    bool proofStale = false;
    read(archive, code.bytes(),
         [&](const std::string& name, std::uint64_t entrySize, ContentReader& content) {
           if (!proof.valid() && name.starts_with(filesPrefix)) {
             if (auto key = keyForEarlyProof(state, storeStaged)) {
               proof = std::async(std::launch::async,
                                  [folder = staging / "Store", key = std::move(*key)] {
                                    proveStoreOpens(folder, key);
                                  });
             }
           }
           if (proof.valid() && (name == vaultKeyEntry || name.starts_with(storePrefix))) {
             proofStale = true;
             proof.wait();
           }
           stageEntry(state, name, entrySize, content);
           if (name.starts_with(storePrefix)) storeStaged.insert(name);
         });

    const Bytes* manifest = keptEntry(state, manifestEntry);
    const Bytes* vaultKey = keptEntry(state, vaultKeyEntry);
    const Bytes* settings = keptEntry(state, settingsEntry);
    if (!manifest || !vaultKey || vaultKey->size() != platform::ChaChaPoly::keyByteCount ||
        !settings) {
      throw Failure::notABackup();
    }
    Restored restored{platform::SymmetricKey(*vaultKey), *settings, Manifest::decode(*manifest)};
    if (proof.valid() && !proofStale) {
      proof.get();
    } else {
      if (proof.valid()) proof.wait();
      proveStoreOpens(staging / "Store", restored.vaultKey);
    }
    if (report) report(1);
    return restored;
  } catch (...) {
    removeQuietly(staging);
    throw;
  }
}

void proveStoreOpens(const fs::path& storeFolder, const platform::SymmetricKey& storageKey) {
  const platform::SymmetricKey key = deriveStoreKey(storageKey);
  const int fileCount = EncryptedStore::stateFileIndex + 1;
  std::vector<std::exception_ptr> errors(fileCount);
  std::atomic<int> next = 0;
  const auto proveFiles = [&] {
    for (int index = next++; index < fileCount; index = next++) {
      try {
        const std::string name = EncryptedStore::baseName(index);
        if (index == EncryptedStore::stateFileIndex) {
          (void)EncryptedStore::readFile<StatePayload>(name, storeFolder, key);
        } else {
          (void)EncryptedStore::readFile<ShardPayload>(name, storeFolder, key);
        }
      } catch (...) {
        errors[static_cast<std::size_t>(index)] = std::current_exception();
      }
    }
  };
  {
    // Decoding is the costly part and the files are independent: a few at a time, never more
    // than the workers hold at once.
    const unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 1u, 2u) - 1;
    std::vector<std::jthread> workers;
    for (unsigned n = 0; n < helpers; ++n) workers.emplace_back(proveFiles);
    proveFiles();
  }
  for (const auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

bool isRestorableSetting(std::string_view key) {
  if (key == "backupHadAppLock" || key == "backupHadTouchID") return true;
  return key != "serverList" && AppSettings::allKeys().count(std::string(key)) != 0;
}

}  // namespace ruvo::Backup
