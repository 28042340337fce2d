#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string_view>

#include "backup/BackupOperations.hpp"

// Installing a restore so that a crash at any point leaves either the installation as it was or
// the whole restore. The staging folder holds everything the install puts in place; once its
// marker (the restored key's check value) is written, the keyring decides: the plain key item
// holding that key means the install goes on to its end, anything else that it never happened.
// Start-up settles what a crash left before the vault's key is read and the store opened.
namespace ruvo::Backup {

// The prefixes of the staging folders in the app's data folder, each followed by an upper-case
// UUID: a restore's, and a check's (the driver's check-backup) that is never installed.
inline constexpr std::string_view restoreStagingPrefix = ".restore-";
inline constexpr std::string_view checkStagingPrefix = ".check-";

// The points of an install, in order, after each of which a crash may cut it short.
enum class InstallStep { prepared, keyInstalled, storeMoved, filesMoved, settingsWritten, done };

// Refusal to restore while the keyring cannot take the restored key; nothing was changed.
class KeyringLocked : public std::runtime_error {
 public:
  KeyringLocked() : std::runtime_error("Your keyring is locked. Unlock it, then restore again.") {}
};

// Takes the vault; returns when its keyring can be read and written, so that an install can put
// its key in. Throws KeyringLocked while the keyring is locked, VaultError for other keyring
// failures.
void checkKeyringReady(VaultCore& vault);

// Takes a restore, its staging folder and where to install it, and a hook told of every step
// reached (tests stop there as a crash would); reads the settings, checks that the keyring is
// ready, syncs the staged folders and marks the staging folder, installs the storage key, moves the
// staged "Store" and "Files" into place (making missing parents), writes the restorable settings at
// once and removes the staging folder. Before the key is installed a failure removes the staging
// folder and changes nothing; a keyring that refuses the key is asked what it took, and the install
// ends or is undone as at a start. A later failure leaves the staging folder for the next start to
// finish. Throws SettingsListError, KeyringLocked, VaultError, filesystem_error.
void install(const Restored& restored, const std::filesystem::path& staging,
             const Installation& target, const std::function<void(InstallStep)>& reached = {});

// Takes where the app keeps its data (the data folder is the store folder's parent); called at
// start, before the vault's key is read and the store opened, and only then. Ends every marked
// restore staging folder whose key is in the keyring and removes every other one (one left
// without its key also takes the old store and check file, the old key having gone with it),
// removes check staging folders, and the temporary files that interrupted writes left in the
// files folder and beside the settings and the check file. Throws VaultError (the keyring asked
// for a marked folder: `keychainUnavailable` while locked) and filesystem_error when a marked
// folder cannot be settled; leftovers that cannot be removed are left.
void recoverAtStart(const Installation& target);

}  // namespace ruvo::Backup
