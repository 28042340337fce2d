// What the messenger hands to a backup once it has come to rest, and whether this installation
// already holds anything of the user's.
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "files/FileTransfer.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/SettingsPropertyList.hpp"
#include "model/ChatGroup.hpp"
#include "model/Contact.hpp"
#include "model/OutboxItem.hpp"
#include "model/StorageKey.hpp"
#include "store/DataStore.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"

namespace ruvo {

namespace {

namespace fs = std::filesystem;

// A count that throws is treated as nothing stored, so the caller moves on to its next check.
template <typename T>
bool anyStored(const ModelContext& context) {
  try {
    return context.fetchCount<T>() > 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Each closure asks VaultCore when it is called, so the answer is current at the time of the
// backup.
Messenger::VaultProtection Messenger::VaultProtection::shared() {
  return {[] { return VaultCore::shared().hasPassphrase(); },
          [] { return VaultCore::shared().hasBiometricUnlock(); }};
}

// A download enters transfers before its task is stored in transferTasks, so checking both also
// covers that gap.
bool Messenger::hasTransfersRunning() const noexcept {
  return !transfers().empty() || !transferTasks.empty() || !attaching.empty();
}

// Both refusals come before stop(), so a call that throws there leaves the messenger running.
// After that it is stopped, and nothing here starts it again.
Backup::Contents Messenger::prepareBackup() {
  if (!store) throw std::system_error(std::make_error_code(std::errc::not_supported));
  // Refused rather than cancelled: a refusal changes nothing the user is waiting for.
  if (hasTransfersRunning()) throw std::runtime_error(transfersRunningText);
  // Stopping comes before the flush, so that what the messenger wrote up to then is included.
  stop();
  store->flush();

  // This is a copy: the entries removed and added below reach the backup but not the live
  // settings.
  std::map<std::string, UserDefaults::Value> entries = settings.defaults().entries();
  entries.erase("databaseLastOpenedBy");
  entries.insert_or_assign("backupHadAppLock", vaultProtection.hasPassphrase());
  entries.insert_or_assign("backupHadTouchID", vaultProtection.hasBiometricUnlock());

  Backup::Contents contents;
  contents.vaultKey = StorageKey::get();
  contents.settings = binaryPropertyList(entries);
  contents.storeFolder = store->folder();
  contents.filesFolder = FileTransfer::filesDirectory();
  contents.appVersion = appVersionString();
  return contents;
}

bool Messenger::hasLocalData() const {
  if (anyStored<Contact>(context) || anyStored<ChatGroup>(context) ||
      anyStored<OutboxItem>(context)) {
    return true;
  }
  try {
    std::error_code error;
    // With the error code, a folder that is missing or unreadable yields false instead of
    // throwing. Otherwise a single entry of whatever kind is enough for true.
    const fs::directory_iterator entries(FileTransfer::filesDirectory(), error);
    return !error && entries != fs::directory_iterator();
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ruvo
