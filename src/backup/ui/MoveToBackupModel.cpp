#include "backup/ui/MoveToBackupModel.hpp"

#include <QDateTime>
#include <QFileInfo>
#include <QTimeZone>
#include <stdexcept>
#include <system_error>

#include "backup/BackupTasks.hpp"
#include "backup/ui/BackupErrorText.hpp"
#include "backup/ui/BackupSession.hpp"
#include "backup/ui/TypedCode.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "store/AppLock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/DialogService.hpp"

namespace ruvo {

namespace {

namespace fs = std::filesystem;

// Deletes what was written there, and never anything but a regular file: the user may have
// pointed the panel at something else, which writing refused.
void deleteQuietly(const fs::path& path) {
  std::error_code ignored;
  if (fs::is_regular_file(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
}

}  // namespace

MoveToBackupModel::MoveToBackupModel(BackupSession& session, QObject* parent)
    : MoveToBackupModel(session, RecoveryCode::make(), parent) {}

MoveToBackupModel::MoveToBackupModel(BackupSession& session, RecoveryCode code, QObject* parent)
    : QObject(parent), session_(&session), code_(std::move(code)) {
  connect(this, &MoveToBackupModel::stepChanged, this, &MoveToBackupModel::headingChanged);
  connect(&progress_, &BackupProgress::statusChanged, this, &MoveToBackupModel::headingChanged);
}

QString MoveToBackupModel::heading() const {
  switch (step_) {
    case Step::Explain:
      return QStringLiteral("Move Ruvo to a Backup");
    case Step::ShowCode:
      return QStringLiteral("Your recovery code");
    case Step::ConfirmCode:
      return QStringLiteral("Type the recovery code");
    case Step::Working:
      return progress_.status();
    case Step::Ready:
      return QStringLiteral("Backup saved and checked");
    case Step::Failed:
      return QStringLiteral("The backup didn't work");
  }
  return {};
}

QString MoveToBackupModel::headingSymbol() const {
  switch (step_) {
    case Step::Explain:
      return QStringLiteral("externaldrive.badge.timemachine");
    case Step::Ready:
      return QStringLiteral("checkmark.seal.fill");
    case Step::Failed:
      return QStringLiteral("xmark.octagon.fill");
    default:
      return {};
  }
}

BackupSession::Tone MoveToBackupModel::headingTone() const {
  if (step_ == Step::Ready) return BackupSession::Tone::Success;
  if (step_ == Step::Failed) return BackupSession::Tone::Failure;
  return BackupSession::Tone::Plain;
}

QString MoveToBackupModel::proposedFileName(const QDate& utcDay) {
  return QStringLiteral("Ruvo Backup %1.ruvobackup").arg(utcDay.toString(Qt::ISODate));
}

QString MoveToBackupModel::retentionLine() const {
  const Messenger* messenger = session_ ? session_->messenger() : nullptr;
  const std::int64_t days = messenger ? messenger->settings.retentionDays() : 0;
  return QStringLiteral(
             "Restore within %1 days to receive messages sent to you meanwhile. "
             "Relays delete them after that.")
      .arg(days);
}

void MoveToBackupModel::setTyped(const QString& typed) {
  if (typed == typed_) return;
  typed_ = typed;
  emit typedChanged();
}

bool MoveToBackupModel::matches() const {
  const std::optional<RecoveryCode> parsed = RecoveryCode::fromText(typed_);
  return parsed && *parsed == code_;
}

bool MoveToBackupModel::showMismatch() const {
  return !typed_.isEmpty() && !matches() &&
         TypedCode::lettersAndNumbers(typed_) >= TypedCode::warnFrom;
}

QString MoveToBackupModel::destinationPath() const {
  return destination_ ? QString::fromStdString(destination_->string()) : QString();
}

void MoveToBackupModel::setStep(Step step) {
  if (step == step_) return;
  step_ = step;
  setRefusal(QString());
  emit stepChanged();
}

void MoveToBackupModel::setRefusal(const QString& refusal) {
  if (refusal == refusal_) return;
  refusal_ = refusal;
  emit refusalChanged();
}

void MoveToBackupModel::showCode() {
  if (step_ != Step::Explain) return;
  // Asked before the code is shown: a refusal after it would cost the code written down.
  const Messenger* messenger = session_ ? session_->messenger() : nullptr;
  if (messenger && messenger->hasTransfersRunning()) {
    setRefusal(QString::fromUtf8(Messenger::transfersRunningText));
    return;
  }
  setStep(Step::ShowCode);
}

void MoveToBackupModel::confirmCode() {
  if (step_ == Step::ShowCode) setStep(Step::ConfirmCode);
}

void MoveToBackupModel::back() {
  if (step_ == Step::ConfirmCode) setStep(Step::ShowCode);
}

void MoveToBackupModel::cancel() {
  if (session_ && escapeCloses()) session_->close();
}

void MoveToBackupModel::close() {
  if (session_ && step_ == Step::Failed) session_->close();
}

void MoveToBackupModel::chooseWhereToSave() {
  if (step_ != Step::ConfirmCode || !matches() || panelOpen_ || !session_) return;
  DialogService::FilePanel panel;
  panel.mode = DialogService::FilePanel::Mode::save;
  panel.title = QStringLiteral("Choose an external drive or another safe place.");
  panel.nameFilters = {QStringLiteral("Ruvo backup (*.ruvobackup)")};
  // The date of the name is the UTC one, whatever the local day.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
      session_->context().clock().now().time_since_epoch());
  panel.suggestedName =
      proposedFileName(QDateTime::fromSecsSinceEpoch(seconds.count(), QTimeZone::utc()).date());
  panelOpen_ = true;
  session_->setChoosingFile(true);
  QPointer<MoveToBackupModel> self(this);
  session_->context().dialogs()->chooseFile(panel, [self](std::optional<QString> path) {
    if (!self) return;
    self->panelOpen_ = false;
    if (self->session_) self->session_->setChoosingFile(false);
    if (path && !path->isEmpty()) self->saveTo(*path);
  });
}

void MoveToBackupModel::saveTo(const QString& chosen) {
  // A lock while the panel was open: the messenger is stopped and the key forgotten; the user
  // chooses again after unlocking.
  if (step_ != Step::ConfirmCode || !session_ || session_->context().appLock()->isLocked()) return;
  Messenger* messenger = session_->messenger();
  if (!messenger) return;
  // Every refusal below leaves the step and its code as they were: the user chooses again.
  QString path = chosen;
  if (QFileInfo(path).suffix().isEmpty()) {
    path += QStringLiteral(".ruvobackup");
    // The panel asked about replacing the name as typed, not this one: nothing is replaced unasked.
    if (QFileInfo::exists(path)) {
      setRefusal(QStringLiteral("%1 is already there: choose another name.")
                     .arg(QFileInfo(path).fileName()));
      return;
    }
  }
  const fs::path archive(path.toStdString());
  try {
    Backup::checkDestination(archive, session_->environment().erase.folders);
  } catch (const std::exception& error) {
    setRefusal(backupErrorText(error));
    return;
  }
  if (messenger->hasTransfersRunning()) {
    setRefusal(QString::fromUtf8(Messenger::transfersRunningText));
    return;
  }
  setRefusal(QString());
  Backup::Contents contents;
  try {
    contents = messenger->prepareBackup();
  } catch (const std::exception& error) {
    fail(backupErrorText(error), std::nullopt);
    return;
  }
  destination_ = archive;
  progress_.setStatus(QStringLiteral("Saving the backup…"));
  setStep(Step::Working);
  write(std::move(contents));
}

QCoro::Task<> MoveToBackupModel::write(Backup::Contents contents) {
  QPointer<MoveToBackupModel> self(this);
  const fs::path archive = *destination_;
  try {
    auto making = Backup::makeInBackground(std::move(contents), code_, archive, &progress_);
    Backup::Digests digests = co_await making;
    if (!self) co_return;
    if (!givenUp_) {
      progress_.setStatus(QStringLiteral("Checking the backup…"));
      auto checking = Backup::verifyInBackground(archive, code_, std::move(digests));
      co_await checking;
      if (!self) co_return;
    }
  } catch (const std::exception& error) {
    if (!self) co_return;
    // A failure of an archive deleted meanwhile is the deletion's doing.
    fail(givenUp_ ? QString::fromUtf8(sessionEndingText) : backupErrorText(error), archive);
    co_return;
  }
  // Given up meanwhile: the work may have recreated the file or checked it after its deletion.
  if (givenUp_) {
    fail(QString::fromUtf8(sessionEndingText), archive);
    co_return;
  }
  // Quitting meanwhile deleted the archive: nothing is left to offer.
  if (step_ == Step::Working && destination_) setStep(Step::Ready);
}

void MoveToBackupModel::fail(const QString& text, const std::optional<fs::path>& archive) {
  if (archive) deleteQuietly(*archive);
  destination_.reset();
  failure_ = text;
  setStep(Step::Failed);
  if (session_) session_->resumeMessenger();
}

void MoveToBackupModel::cancelAndDeleteBackup() {
  if (step_ != Step::Ready || !session_ || session_->erasing()) return;
  BackupSession* session = session_;
  deleteArchive();
  // Closed first: the session no longer holds the messenger back.
  session->close();
  session->resumeMessenger();
}

void MoveToBackupModel::deleteArchive() {
  if (!destination_) return;
  deleteQuietly(*destination_);
  destination_.reset();
  emit stepChanged();  // the path and "Erase and Quit" go with it
}

void MoveToBackupModel::giveUp() {
  if (!holdsMessenger()) return;
  deleteArchive();
  if (step_ == Step::Ready) {
    fail(QString::fromUtf8(sessionEndingText), std::nullopt);
  } else {
    givenUp_ = true;
  }
}

void MoveToBackupModel::eraseAndQuit() {
  // Only with the checked archive still there: a logout that was called off may have deleted it.
  if (step_ == Step::Ready && destination_ && session_) session_->eraseAndQuit();
}

}  // namespace ruvo
