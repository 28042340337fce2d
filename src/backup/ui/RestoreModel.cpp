/*
 * Walks the restore sheet from picking an archive, through typing its code, to unpacking and
 * installing it, with step_ deciding which buttons do anything. Existing data bars the way: it is
 * looked for before the file panel, at restore and again in run, once the archive has been read.
 * run does the work as a coroutine and ends in Done or Failed. closed_ marks the point of no
 * return: before it a failure can be retried or closed, after it only quitting is left.
 */
#include "backup/ui/RestoreModel.hpp"

#include <QUuid>
#include <system_error>

#include "backup/BackupInstall.hpp"
#include "backup/BackupTasks.hpp"
#include "backup/ui/BackupErrorText.hpp"
#include "backup/ui/BackupSession.hpp"
#include "backup/ui/TypedCode.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "store/EncryptedStore.hpp"
#include "tor/service/TorService.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DialogService.hpp"
#include "ui/common/SaveWatcher.hpp"

namespace ruvo {

namespace {

namespace fs = std::filesystem;

// A folder that was never created is no error here, and other errors are dropped so that the
// failure that led here is the one shown.
void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

RestoreModel::RestoreModel(BackupSession& session, QObject* parent)
    : QObject(parent), session_(&session) {
  if (Messenger* messenger = session.messenger()) {
    // Whether the app has been used changes with every saved chat, group or waiting message.
    saves_ = std::make_unique<SaveWatcher>(messenger->context, messenger, this,
                                           [this](const DidSave&) { refreshUsed(); });
  }
  refreshUsed();
}

// Defined here because the header only declares SaveWatcher, and unique_ptr needs the whole type
// to delete it.
RestoreModel::~RestoreModel() = default;

QString RestoreModel::heading() const {
  switch (step_) {
    case Step::Choose:
      return QStringLiteral("Restore from Backup");
    case Step::EnterCode:
      return QStringLiteral("Enter the recovery code");
    case Step::Working:
      return QStringLiteral("Restoring…");
    case Step::Done:
      return QStringLiteral("Restored");
    case Step::Failed:
      return QStringLiteral("Couldn't restore");
  }
  return {};
}

QString RestoreModel::headingSymbol() const {
  switch (step_) {
    case Step::Choose:
      return QStringLiteral("arrow.down.doc");
    case Step::Done:
      return QStringLiteral("checkmark.seal.fill");
    case Step::Failed:
      return QStringLiteral("xmark.octagon.fill");
    default:
      return {};
  }
}

BackupSession::Tone RestoreModel::headingTone() const {
  if (step_ == Step::Done) return BackupSession::Tone::Success;
  if (step_ == Step::Failed) return BackupSession::Tone::Failure;
  return BackupSession::Tone::Plain;
}

void RestoreModel::refreshUsed() {
  // A closed store is no longer asked: what it held stays what it was.
  if (closed_) return;
  const Messenger* messenger = session_ ? session_->messenger() : nullptr;
  const bool used = messenger && messenger->hasLocalData();
  if (used == used_) return;
  used_ = used;
  // A refusal ends with the data that caused it, so a later one is announced again.
  if (!used_) refusedAtRestore_ = false;
  emit usedChanged();
  emit stepChanged();  // escapeCloses follows
}

QString RestoreModel::chooseLine() const {
  if (used_) {
    return QStringLiteral(
        "Ruvo already has chats on this computer. A backup can only be restored into a Ruvo "
        "that hasn't been used yet, so nothing here gets mixed up or overwritten.");
  }
  return QStringLiteral(
      "Choose the backup file (it ends in .ruvobackup), then enter its "
      "recovery code.");
}

QString RestoreModel::fileName() const {
  return file_ ? QString::fromStdString(file_->filename().string()) : QString();
}

void RestoreModel::setTyped(const QString& typed) {
  if (typed == typed_) return;
  typed_ = typed;
  emit typedChanged();
}

// Text that parses gets no warning, nor does one still shorter than a code; a full-length text
// that doesn't parse does.
bool RestoreModel::showTypo() const {
  return !canRestore() && TypedCode::lettersAndNumbers(typed_) >= TypedCode::warnFrom;
}

// QML rereads fileName and failure on stepChanged, so file_ and failure_ have to be set before
// this is called.
void RestoreModel::setStep(Step step) {
  if (step == step_) return;
  step_ = step;
  emit stepChanged();
}

void RestoreModel::chooseFile() {
  refreshUsed();
  if (step_ != Step::Choose || used_ || panelOpen_ || !session_) return;
  DialogService::FilePanel panel;
  panel.mode = DialogService::FilePanel::Mode::open;
  panel.title = QStringLiteral("Choose Backup");
  panel.nameFilters = {QStringLiteral("Ruvo backup (*.ruvobackup *.tavelobackup)"),
                       QStringLiteral("All files (*)")};
  panelOpen_ = true;
  session_->setChoosingFile(true);
  QPointer<RestoreModel> self(this);
  session_->context().dialogs()->chooseFile(panel, [self](std::optional<QString> path) {
    if (!self) return;
    // Cleared before the answer is looked at: a cancelled panel has to allow the next one too.
    self->panelOpen_ = false;
    if (self->session_) self->session_->setChoosingFile(false);
    if (!path || path->isEmpty() || self->step_ != Step::Choose) return;
    self->file_ = fs::path(path->toStdString());
    self->setStep(Step::EnterCode);
  });
}

void RestoreModel::restore() {
  const std::optional<RecoveryCode> code = parsedCode();
  if (step_ != Step::EnterCode || !code || !file_ || !session_) return;
  refreshUsed();
  if (used_) {
    // Nothing happens, as in choose; the line says why, since a silent button looks broken.
    if (!refusedAtRestore_) {
      refusedAtRestore_ = true;
      emit usedChanged();
    }
    return;
  }
  // Set before run, which starts at once and may fail before its first wait, for one at a locked
  // keyring; set afterwards, Working would cover up that Failed.
  setStep(Step::Working);
  run(*code);
}

// After each wait the model or the session may be gone, so self is tested before a member is
// touched. staging is a local of the coroutine and can be removed without either.
QCoro::Task<> RestoreModel::run(RecoveryCode code) {
  QPointer<RestoreModel> self(this);
  const BackupSession::Environment& environment = session_->environment();
  const fs::path staging =
      environment.applicationSupport /
      (std::string(Backup::restoreStagingPrefix) +
       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString());
  // From the install on, the staging folder is the install's: it removes it or leaves it for
  // the next start to finish.
  bool installing = false;
  try {
    // A locked keyring could not take the restored key: refused before the archive is read.
    if (environment.vault) Backup::checkKeyringReady(*environment.vault);
    auto restoring = Backup::restoreInBackground(*file_, std::move(code), staging, &progress_);
    const Backup::Restored restored = co_await restoring;
    if (!self || !session_) co_return;
    Messenger* messenger = session_->messenger();
    // The first keyring check passes over a missing vault; here it ends the restore, while the
    // messenger still runs.
    if (!messenger || !messenger->store || !environment.vault) {
      throw std::system_error(std::make_error_code(std::errc::not_supported));
    }
    // What arrived while the archive was read would be overwritten by the install.
    if (messenger->hasLocalData()) {
      throw std::system_error(std::make_error_code(std::errc::file_exists));
    }
    // Again, as the keyring may have locked while the archive was read; the messenger still runs.
    Backup::checkKeyringReady(*environment.vault);
    messenger->stop();
    // Tor writes into the data folder until its process has ended.
    auto stopping = messenger->tor->stop();
    co_await stopping;
    if (!self || !session_) co_return;
    EncryptedStore& store = *messenger->store;
    store.close();
    closed_ = true;
    // The step is still Working, so no setStep announces the change of closed.
    emit stepChanged();
    // Raised before the call, so an install that throws partway keeps its staging folder.
    installing = true;
    Backup::install(restored, staging,
                    {*environment.vault, store.folder(), environment.filesFolder,
                     messenger->settings.defaults()});
    setStep(Step::Done);
  } catch (const std::exception& error) {
    // Comes before the test of self, so the folder goes even when the sheet is gone. An error from
    // before the store was closed leaves "Try Again" open; one from install leaves only quitting.
    if (!installing) removeQuietly(staging);
    if (!self) co_return;
    failure_ = backupErrorText(error);
    setStep(Step::Failed);
  }
}

// file_ keeps the old choice, but EnterCode is reached only through a new pick, which replaces it.
void RestoreModel::tryAgain() {
  if (step_ != Step::Failed || closed_) return;
  setTyped(QString());
  setStep(Step::Choose);
}

void RestoreModel::cancel() {
  if (session_ && escapeCloses()) session_->close();
}

// Covers what Escape doesn't: the refusal in Choose, and a failure with the store still open.
void RestoreModel::close() {
  if (!session_) return;
  if ((step_ == Step::Choose && used_) || (step_ == Step::Failed && !closed_)) session_->close();
}

void RestoreModel::deleteBackupAndQuit() {
  if (step_ != Step::Done) return;
  if (file_) {
    std::error_code ignored;
    // symlink_status doesn't follow links, so a link or folder now at that path is left alone. A
    // failed deletion doesn't hold up quitting.
    if (fs::is_regular_file(fs::symlink_status(*file_, ignored))) fs::remove(*file_, ignored);
  }
  quit();
}

void RestoreModel::quit() {
  if (!closed_ || !session_) return;
  session_->quit();
}

}  // namespace ruvo
