// Installing what a restore staged, and settling at start what an interrupted install left.

#include "backup/BackupInstall.hpp"

#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/ArchiveFile.hpp"
#include "crypto/VaultError.hpp"
#include "messenger/SettingsPropertyList.hpp"
#include "store/AtomicFile.hpp"
#include "store/VaultCore.hpp"

namespace ruvo::Backup {

namespace fs = std::filesystem;

namespace {

// Written last when the staging folder holds everything: the restored key's check value.
constexpr const char* markerName = "install";
constexpr const char* settingsName = "settings.plist";

enum class Settled { rolledBack, finished };

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

void tell(const std::function<void(InstallStep)>& reached, InstallStep step) {
  if (reached) reached(step);
}

bool isUpperCaseUUID(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// The staging folders with this prefix in the data folder; none when it cannot be listed.
std::vector<fs::path> stagingFolders(const fs::path& dataFolder, std::string_view prefix) {
  std::vector<fs::path> found;
  std::error_code error;
  fs::directory_iterator entries(dataFolder, error);
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    std::error_code kind;
    if (name.starts_with(prefix) && isUpperCaseUUID(std::string_view(name).substr(prefix.size())) &&
        entries->symlink_status(kind).type() == fs::file_type::directory) {
      found.push_back(entries->path());
    }
  }
  return found;
}

// Forces every file of a staged folder and the folder itself to stable storage: the staging
// folder is all that is left of the restore once the old installation is replaced.
void syncTree(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.symlink_status().type() != fs::file_type::regular) continue;
    FileSystem::system().syncFile(openForReading(entry.path()));
  }
  syncFolder(folder);
}

std::map<std::string, UserDefaults::Value> restorableSettings(ByteView list) {
  std::map<std::string, UserDefaults::Value> kept;
  const auto settings = readSettingsList(list);
  if (!settings) return kept;
  for (const auto& [key, value] : *settings) {
    if (isRestorableSetting(key)) kept.insert_or_assign(key, value);
  }
  return kept;
}

// Everything after the key: each step is done again from where a crash left it.
void finish(const fs::path& staging, const Installation& target,
            const std::function<void(InstallStep)>& reached) {
  const std::pair<const char*, const fs::path*> moves[] = {{"Store", &target.storeFolder},
                                                           {"Files", &target.filesFolder}};
  const InstallStep movedSteps[] = {InstallStep::storeMoved, InstallStep::filesMoved};
  for (std::size_t i = 0; i < std::size(moves); ++i) {
    const fs::path staged = staging / moves[i].first;
    const fs::path& destination = *moves[i].second;
    // Still staged: what is at the target belongs to the old installation.
    if (fs::exists(fs::symlink_status(staged))) {
      removeQuietly(destination);
      fs::create_directories(destination.parent_path());
      fs::rename(staged, destination);
      syncFolder(destination.parent_path());
    }
    tell(reached, movedSteps[i]);
  }
  const std::optional<Bytes> list = readFileIfPresent(staging / settingsName);
  if (list) target.defaults.setAll(restorableSettings(*list));
  tell(reached, InstallStep::settingsWritten);
  // Unmarked first: a folder half removed is then taken for one that never began.
  fs::remove(staging / markerName);
  syncFolder(staging);
  removeQuietly(staging);
  tell(reached, InstallStep::done);
}

// Takes a staging folder whose install may have begun; ends it when the keyring holds its key,
// else removes it, and says which. Throws VaultError, filesystem_error.
Settled settle(const fs::path& staging, const Installation& target,
               const std::function<void(InstallStep)>& reached) {
  const std::optional<Bytes> marker = readFileIfPresent(staging / markerName);
  if (!marker) {
    removeQuietly(staging);
    return Settled::rolledBack;
  }
  VaultCore::KeyItems items = target.vault.keyItems();
  if (items.plain && platform::constantTimeEqual(VaultCore::checkValue(*items.plain), *marker)) {
    // Again from the start: the passphrase items and the check file may still be there.
    target.vault.installStorageKey(items.plain->bytes());
    tell(reached, InstallStep::keyInstalled);
    finish(staging, target, reached);
    return Settled::finished;
  }
  if (!items.plain && !items.passphrase) {
    // The old plain key was removed and the restored one never written: the old store cannot
    // open again. Only an unused installation is restored into, so nothing is lost when it
    // starts afresh.
    removeQuietly(target.storeFolder);
    std::error_code ignored;
    fs::remove(target.vault.checkPath(), ignored);
  }
  removeQuietly(staging);
  return Settled::rolledBack;
}

// The temporaries of the files folder: "." + a stored file's name + "." + six letters or digits.
bool isStoredFileName(std::string_view name) {
  return !name.starts_with('.') && isAllowedFileName(name);
}

void removeTemporariesQuietly(const fs::path& folder,
                              const std::function<bool(std::string_view)>& isTarget) {
  try {
    removeAbandonedTemporaries(folder, isTarget);
  } catch (const fs::filesystem_error&) {
    // Left for the next start: a leftover never stops this one.
  }
}

}  // namespace

void checkKeyringReady(VaultCore& vault) {
  try {
    (void)vault.keyItems();
  } catch (const VaultError& error) {
    if (error.errorCase() == VaultError::Case::keychainUnavailable) throw KeyringLocked();
    throw;
  }
}

void install(const Restored& restored, const fs::path& staging, const Installation& target,
             const std::function<void(InstallStep)>& reached) {
  try {
    // Read before anything changes: settings that are no property list, or a keyring that
    // cannot take the key, stop the install here.
    (void)restorableSettings(restored.settings);
    checkKeyringReady(target.vault);
    writeFileAtomically(staging / settingsName, restored.settings, 0600, FolderSync::byCaller);
    syncTree(staging / "Store");
    syncTree(staging / "Files");
    writeFileAtomically(staging / markerName, VaultCore::checkValue(restored.vaultKey));
  } catch (...) {
    removeQuietly(staging);
    throw;
  }
  tell(reached, InstallStep::prepared);
  try {
    target.vault.installStorageKey(restored.vaultKey.bytes());
  } catch (const VaultError& error) {
    // The keyring may have taken the key before it failed: what it holds decides, as at a start.
    // When even that cannot be asked, the next start settles it.
    try {
      if (settle(staging, target, reached) == Settled::finished) return;
    } catch (const VaultError&) {
    } catch (const fs::filesystem_error&) {
    }
    if (error.errorCase() == VaultError::Case::keychainUnavailable) throw KeyringLocked();
    throw;
  }
  tell(reached, InstallStep::keyInstalled);
  finish(staging, target, reached);
}

void recoverAtStart(const Installation& target) {
  const fs::path dataFolder = target.storeFolder.parent_path();
  for (const fs::path& staging : stagingFolders(dataFolder, restoreStagingPrefix)) {
    (void)settle(staging, target, {});
  }
  for (const fs::path& staging : stagingFolders(dataFolder, checkStagingPrefix)) {
    removeQuietly(staging);
  }
  removeTemporariesQuietly(target.filesFolder, isStoredFileName);
  const std::string defaultsName = target.defaults.file().filename().string();
  removeTemporariesQuietly(target.defaults.file().parent_path(),
                           [&defaultsName](std::string_view name) { return name == defaultsName; });
  const std::string checkName = target.vault.checkPath().filename().string();
  removeTemporariesQuietly(target.vault.checkPath().parent_path(),
                           [&checkName](std::string_view name) { return name == checkName; });
}

}  // namespace ruvo::Backup
