// The driver's backup commands: writing an archive, checking one and restoring one, in the order
// the backup and restore screens take their steps.
#include <unistd.h>

#include <QStandardPaths>
#include <QUuid>
#include <cstdio>
#include <optional>
#include <system_error>

#include "HeadlessDriver.hpp"
#include "backup/BackupInstall.hpp"
#include "backup/BackupTasks.hpp"
#include "backup/Erase.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "tor/service/TorService.hpp"

namespace ruvo::headless {

namespace {

namespace fs = std::filesystem;

// Takes a name's prefix; returns a folder of the app's data folder that does not exist yet: the
// prefix and a new upper-case UUID, as the restore screen names its staging folder.
fs::path newStagingFolder(const std::string& prefix) {
  const fs::path data =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  return data /
         (prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

QCoro::Task<> HeadlessDriver::runBackup(fs::path archive) {
  const bool wasRunning = messenger_.isRunning();
  bool writing = false;
  nlohmann::json answer;
  try {
    // Refused before the messenger stops: the erase that follows would delete the archive.
    Backup::checkDestination(archive, Erase::appDataFolders());
    Backup::Contents contents = messenger_.prepareBackup();
    // As before an erase, which is what follows a backup: Tor and its transports write into the
    // data folders, and nothing of the messenger may run until the caller says what comes next.
    auto stopping = messenger_.tor->stop();
    co_await stopping;
    const RecoveryCode code = RecoveryCode::make();
    writing = true;
    auto making = Backup::makeInBackground(std::move(contents), code, archive, nullptr);
    Backup::Digests digests = co_await making;
    auto checking = Backup::verifyInBackground(archive, code, std::move(digests));
    co_await checking;
    answer = {{"code", code.text()}};
  } catch (const std::exception& error) {
    answer = {{"error", error.what()}};
  }
  if (answer.contains("error")) {
    // A half-written or unchecked archive must not pass for a backup. Only a regular file was
    // written: anything else at the path was refused before it was opened.
    std::error_code ignored;
    if (writing && fs::is_regular_file(fs::symlink_status(archive, ignored))) {
      fs::remove(archive, ignored);
    }
    if (wasRunning && !messenger_.isRunning()) messenger_.start();
  }
  finishCommand(answer);
}

QCoro::Task<> HeadlessDriver::runCheckBackup(fs::path archive, RecoveryCode code) {
  // Everything a restore proves (every record opens, the manifest, the key, the store opens
  // under it) without installing: the staged copy goes again.
  const fs::path staging = newStagingFolder(std::string(Backup::checkStagingPrefix));
  nlohmann::json answer = {{"ok", true}};
  try {
    auto restoring =
        Backup::restoreInBackground(std::move(archive), std::move(code), staging, nullptr);
    const Backup::Restored restored = co_await restoring;
  } catch (const std::exception& error) {
    answer = {{"error", error.what()}};
  }
  removeQuietly(staging);
  finishCommand(answer);
}

QCoro::Task<> HeadlessDriver::runRestore(fs::path archive, RecoveryCode code) {
  const fs::path staging = newStagingFolder(std::string(Backup::restoreStagingPrefix));
  std::optional<Backup::Restored> restored;
  try {
    // As the restore screen: a locked keyring could not take the restored key.
    Backup::checkKeyringReady(VaultCore::shared());
    auto restoring =
        Backup::restoreInBackground(std::move(archive), std::move(code), staging, nullptr);
    restored.emplace(co_await restoring);
    // What arrived while the archive was read would be overwritten by the install.
    if (messenger_.hasLocalData()) {
      throw std::system_error(std::make_error_code(std::errc::file_exists));
    }
    Backup::checkKeyringReady(VaultCore::shared());
  } catch (const std::exception& error) {
    removeQuietly(staging);
    finishCommand({{"error", error.what()}});
    co_return;
  }
  // From here on the messenger and the store are gone for this process: like the app after a
  // restore, the driver ends, and the next start opens the restored data.
  messenger_.stop();
  // Tor would outlive the process's quick end, still writing into the data folder.
  auto stopping = messenger_.tor->stop();
  co_await stopping;
  store_.close();
  try {
    Backup::install(*restored, staging,
                    {VaultCore::shared(), store_.folder(), FileTransfer::filesDirectory(),
                     settings_.defaults()});
  } catch (const std::exception& error) {
    // The install removed the staging folder, or left it for the next start to finish.
    write({{"error", error.what()}});
    std::fflush(nullptr);
    ::_exit(1);
  }
  write({{"ok", true}});
  Erase::quitNow();
}

}  // namespace ruvo::headless
