/*
 * Keeps a flag for whether the app holds local data and an optional action awaiting confirmation,
 * and turns button presses into sheet requests to the router. recompute() reads the flag again
 * after a save, after a change in a watched folder and before a restore. Moving and erasing go
 * through askToMove() or askToErase(), then the confirmation sheet, then ownerConfirmed();
 * restore() needs no confirmation and goes straight to the router.
 */
#include "ui/settings/BackupTabModel.hpp"

#include <exception>

#include "files/FileTransfer.hpp"
#include "messenger/Messenger.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DesktopTexts.hpp"
#include "ui/common/SaveWatcher.hpp"

namespace ruvo {

namespace {

// Takes nothing; the app's files folder, or an empty path when it cannot be named.
std::filesystem::path appFilesFolder() {
  try {
    return FileTransfer::filesDirectory();
  } catch (const std::exception&) {
    // An empty path makes watchFolder() do nothing, so only saves and restore() refresh the flag
    // then.
    return {};
  }
}

}  // namespace

BackupTabModel::BackupTabModel(QObject* parent)
    : BackupTabModel(*AppContext::current()->messenger(), *AppContext::current()->router(),
                     appFilesFolder(), parent) {}

BackupTabModel::BackupTabModel(Messenger& messenger, Router& router,
                               std::filesystem::path filesFolder, QObject* parent)
    : QObject(parent),
      messenger_(&messenger),
      router_(&router),
      filesFolder_(std::move(filesFolder)) {
  saves_ = std::make_unique<SaveWatcher>(messenger.context, &messenger, this,
                                         [this](const DidSave&) { recompute(); });
  connect(&folderWatcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
    // The watches are renewed first: the change may be a missing folder level that now exists and
    // needs a watch of its own.
    watchFolder();
    recompute();
  });
  watchFolder();
  // Set directly rather than through recompute(), as nothing can be connected to this model's
  // signal yet.
  hasBeenUsed_ = messenger.hasLocalData();
}

// Defined here because the header only declares SaveWatcher, and the unique_ptr needs the complete
// type to delete it.
BackupTabModel::~BackupTabModel() = default;

void BackupTabModel::watchFolder() {
  if (filesFolder_.empty()) return;
  // The folder may not exist yet (or be removed and made again): the nearest folder above it that
  // exists tells when it appears.
  std::error_code error;
  // With /data/app/files wanted and only /data present, /data is watched; once app appears the
  // next call watches /data/app, and once files appears it watches files and app.
  std::filesystem::path nearest = filesFolder_;
  while (!std::filesystem::is_directory(nearest, error)) {
    // The root is its own parent, so the climb ends there instead of looping forever.
    if (nearest == nearest.parent_path()) return;
    nearest = nearest.parent_path();
  }
  QStringList wanted = {QString::fromStdString(nearest.string())};
  // The parent is watched as well, so that the folder being removed and made again is noticed.
  if (nearest == filesFolder_)
    wanted.append(QString::fromStdString(nearest.parent_path().string()));
  // The watcher drops a directory that is deleted, so one made again is absent from this list and
  // gets added anew.
  const QStringList watched = folderWatcher_.directories();
  for (const QString& path : wanted) {
    if (!watched.contains(path)) folderWatcher_.addPath(path);
  }
}

void BackupTabModel::recompute() {
  if (!messenger_) return;
  const bool used = messenger_->hasLocalData();
  if (used == hasBeenUsed_) return;
  hasBeenUsed_ = used;
  emit hasBeenUsedChanged();
}

QString BackupTabModel::restoreText() const {
  return hasBeenUsed_ ? QStringLiteral("Only possible in a Ruvo that hasn't been used yet.")
                      : QStringLiteral("Bring back chats from a Ruvo backup.");
}

QString BackupTabModel::moveHeader() {
  return DesktopTexts::adapt(QStringLiteral("Move to another Mac"));
}

QString BackupTabModel::moveText() {
  return DesktopTexts::adapt(QStringLiteral(
      "Saves everything (chats, messages, files and settings) in one encrypted file, for example "
      "on an external drive, then erases Ruvo from this Mac. Restore it on a new Mac or after "
      "reinstalling."));
}

QString BackupTabModel::moveFooter() {
  return QStringLiteral(
      "A backup is a move, not a copy: every chat's keys change with each message, so a copy left "
      "behind would make the backup stale and break chats when restored.");
}

QString BackupTabModel::eraseText() {
  return DesktopTexts::adapt(QStringLiteral(
      "Erases your chats, messages, files, keys and settings from this Mac, without a backup, "
      "and quits."));
}

QString BackupTabModel::eraseTitle() {
  return QStringLiteral("Erase Ruvo from This Computer\u2026");
}

void BackupTabModel::askToMove() { setConfirming(ConfirmOwnerModel::Action::MoveToBackup); }

void BackupTabModel::askToErase() { setConfirming(ConfirmOwnerModel::Action::EraseEverything); }

void BackupTabModel::restore() {
  // Read again at the press, so that the decision rests on the present state and not on the last
  // save or folder change.
  recompute();
  if (hasBeenUsed_ || !router_) return;
  router_->showBackupSheet(Router::BackupSheet::Restore);
}

void BackupTabModel::confirmationClosed() { setConfirming(std::nullopt); }

// Works from the action it is given, not from confirming_, which confirmationClosed() may have
// cleared during the delay before this call.
void BackupTabModel::ownerConfirmed(ConfirmOwnerModel::Action action) {
  if (!router_) return;
  switch (action) {
    case ConfirmOwnerModel::Action::MoveToBackup:
      router_->showBackupSheet(Router::BackupSheet::MoveToBackup);
      break;
    case ConfirmOwnerModel::Action::EraseEverything:
      router_->showBackupSheet(Router::BackupSheet::Erase);
      break;
    // These two concern the app lock and have no backup sheet to show.
    case ConfirmOwnerModel::Action::TurnOffLock:
    case ConfirmOwnerModel::Action::ChangePassphrase:
      break;
  }
}

// An empty action means no confirmation is open; a switch from one action to another also emits,
// since confirmAction changes with it.
void BackupTabModel::setConfirming(std::optional<ConfirmOwnerModel::Action> action) {
  if (confirming_ == action) return;
  confirming_ = action;
  emit confirmingChanged();
}

}  // namespace ruvo
