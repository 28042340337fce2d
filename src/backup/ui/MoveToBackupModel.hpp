#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <optional>

#include <QCoroTask>

#include "backup/BackupProgress.hpp"
#include "backup/RecoveryCode.hpp"
#include "backup/ui/BackupSession.hpp"
#include "messenger/BackupContents.hpp"

namespace ruvo {

// The move-to-backup sheet: explains, shows a new recovery code once, has it typed back, asks
// where to save, has the messenger hand over its data, writes the archive and reads it back, and
// then either erases everything and quits or deletes the archive and lets the app go on. Made
// by the session for each opening, so every opening has a new code. Main thread only.
class MoveToBackupModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The backup session makes the sheet's model.")
  Q_PROPERTY(Step step READ step NOTIFY stepChanged)
  Q_PROPERTY(QString heading READ heading NOTIFY headingChanged)
  Q_PROPERTY(QString headingSymbol READ headingSymbol NOTIFY headingChanged)
  Q_PROPERTY(ruvo::BackupSession::Tone headingTone READ headingTone NOTIFY headingChanged)
  Q_PROPERTY(QString retentionLine READ retentionLine CONSTANT)
  Q_PROPERTY(QString codeText READ codeText CONSTANT)
  Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
  Q_PROPERTY(bool matches READ matches NOTIFY typedChanged)
  Q_PROPERTY(bool showMismatch READ showMismatch NOTIFY typedChanged)
  Q_PROPERTY(QString destinationPath READ destinationPath NOTIFY stepChanged)
  Q_PROPERTY(QString failure READ failure NOTIFY stepChanged)
  // Why the step's button did not go on (transfers running, a place the archive can't be kept
  // at); the step and the code stay, so the user can try again. Empty otherwise.
  Q_PROPERTY(QString refusal READ refusal NOTIFY refusalChanged)
  // Escape closes the sheet only before anything outside it has changed.
  Q_PROPERTY(bool escapeCloses READ escapeCloses NOTIFY stepChanged)
  Q_PROPERTY(ruvo::BackupProgress* progress READ progress CONSTANT)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Step { Explain, ShowCode, ConfirmCode, Working, Ready, Failed };
  Q_ENUM(Step)

  // Takes the session that presents the sheet; makes a new code.
  explicit MoveToBackupModel(BackupSession& session, QObject* parent = nullptr);
  // Takes the session and the code to show (tests know it).
  MoveToBackupModel(BackupSession& session, RecoveryCode code, QObject* parent = nullptr);

  // The failure when the desktop session began to end while the archive was written or waited:
  // it was deleted then, since the app might be ended at once.
  static constexpr const char* sessionEndingText =
      "The backup was deleted because your session was ending.";

  // Takes a day; returns the name proposed for the archive: "Ruvo Backup YYYY-MM-DD.ruvobackup".
  static QString proposedFileName(const QDate& utcDay);

  Step step() const noexcept { return step_; }
  // The step's heading (the progress line while working), its symbol and colour.
  QString heading() const;
  QString headingSymbol() const;
  BackupSession::Tone headingTone() const;
  QString retentionLine() const;
  QString codeText() const { return QString::fromStdString(code_.text()); }
  const QString& typed() const noexcept { return typed_; }
  void setTyped(const QString& typed);
  bool matches() const;
  bool showMismatch() const;
  QString destinationPath() const;
  const QString& failure() const noexcept { return failure_; }
  const QString& refusal() const noexcept { return refusal_; }
  bool escapeCloses() const noexcept { return step_ <= Step::ConfirmCode; }
  BackupProgress* progress() noexcept { return &progress_; }
  // A backup is past handing over the data and not given up: the messenger must stay stopped.
  bool holdsMessenger() const noexcept { return step_ == Step::Working || step_ == Step::Ready; }
  // The archive written or being written, when the step still owns one.
  const std::optional<std::filesystem::path>& destination() const noexcept { return destination_; }

  // The steps' buttons.
  Q_INVOKABLE void showCode();     // "Continue": refused while files are on their way
  Q_INVOKABLE void confirmCode();  // "I've Written It Down"
  Q_INVOKABLE void back();         // "Back": keeps what was typed
  Q_INVOKABLE void cancel();       // "Cancel", Escape: only before the data is handed over
  Q_INVOKABLE void close();        // "Close" of the failed step
  Q_INVOKABLE void chooseWhereToSave();
  Q_INVOKABLE void cancelAndDeleteBackup();
  Q_INVOKABLE void eraseAndQuit();
  // Takes nothing; the end of the process while the step owns an archive: deletes it.
  void deleteArchive();
  // Takes nothing; the session is ending but may be called off: deletes the archive and gives the
  // backup up, so that the app runs on should it stay. Ready fails at once; while the archive is
  // written or checked, the step fails as soon as that work ends. Does nothing at other steps.
  void giveUp();

 signals:
  void stepChanged();
  void headingChanged();
  void typedChanged();
  void refusalChanged();

 private:
  void saveTo(const QString& path);
  QCoro::Task<> write(Backup::Contents contents);
  // Takes the failure's text and the archive to delete, if any; fails and restarts the messenger.
  void fail(const QString& text, const std::optional<std::filesystem::path>& archive);
  void setRefusal(const QString& refusal);
  void setStep(Step step);

  QPointer<BackupSession> session_;
  RecoveryCode code_;
  Step step_ = Step::Explain;
  QString typed_;
  BackupProgress progress_;
  std::optional<std::filesystem::path> destination_;
  QString failure_;
  QString refusal_;
  // The session began to end while the archive was being written or checked.
  bool givenUp_ = false;
  bool panelOpen_ = false;
};

}  // namespace ruvo
