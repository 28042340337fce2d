#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include <QCoroTask>

#include "backup/BackupProgress.hpp"
#include "backup/RecoveryCode.hpp"
#include "backup/ui/BackupSession.hpp"

namespace ruvo {

class SaveWatcher;

// The restore sheet: refuses an app that has been used; otherwise takes the archive and its
// recovery code, unpacks the archive into a staging folder and proves it, then stops the
// messenger, closes the store and installs what was staged, after which the app can only quit.
// Made by the session for each opening. Main thread only.
class RestoreModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The backup session makes the sheet's model.")
  Q_PROPERTY(Step step READ step NOTIFY stepChanged)
  Q_PROPERTY(QString heading READ heading NOTIFY stepChanged)
  Q_PROPERTY(QString headingSymbol READ headingSymbol NOTIFY stepChanged)
  Q_PROPERTY(ruvo::BackupSession::Tone headingTone READ headingTone NOTIFY stepChanged)
  // The app holds chats, groups, waiting messages or files: nothing may be restored into it.
  Q_PROPERTY(bool used READ used NOTIFY usedChanged)
  // The line under the heading of choose (the refusal when used); also shown in enterCode once
  // "Restore" was refused there.
  Q_PROPERTY(QString chooseLine READ chooseLine NOTIFY usedChanged)
  Q_PROPERTY(bool refusedAtRestore READ refusedAtRestore NOTIFY usedChanged)
  Q_PROPERTY(QString fileName READ fileName NOTIFY stepChanged)
  Q_PROPERTY(QString typed READ typed WRITE setTyped NOTIFY typedChanged)
  Q_PROPERTY(bool canRestore READ canRestore NOTIFY typedChanged)
  Q_PROPERTY(bool showTypo READ showTypo NOTIFY typedChanged)
  Q_PROPERTY(QString failure READ failure NOTIFY stepChanged)
  // The messenger is stopped and the store closed: the only way on is quitting.
  Q_PROPERTY(bool closed READ closed NOTIFY stepChanged)
  // Escape closes the sheet in choose (unless refused) and enterCode.
  Q_PROPERTY(bool escapeCloses READ escapeCloses NOTIFY stepChanged)
  Q_PROPERTY(ruvo::BackupProgress* progress READ progress CONSTANT)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Step { Choose, EnterCode, Working, Done, Failed };
  Q_ENUM(Step)

  // Takes the session that presents the sheet.
  explicit RestoreModel(BackupSession& session, QObject* parent = nullptr);
  ~RestoreModel() override;

  Step step() const noexcept { return step_; }
  // The step's heading, its symbol and colour.
  QString heading() const;
  QString headingSymbol() const;
  BackupSession::Tone headingTone() const;
  bool used() const noexcept { return used_; }
  QString chooseLine() const;
  bool refusedAtRestore() const noexcept { return refusedAtRestore_; }
  QString fileName() const;
  const QString& typed() const noexcept { return typed_; }
  void setTyped(const QString& typed);
  bool canRestore() const { return parsedCode().has_value(); }
  bool showTypo() const;
  const QString& failure() const noexcept { return failure_; }
  bool closed() const noexcept { return closed_; }
  bool escapeCloses() const noexcept {
    return (step_ == Step::Choose && !used_) || step_ == Step::EnterCode;
  }
  BackupProgress* progress() noexcept { return &progress_; }

  // The steps' buttons.
  Q_INVOKABLE void chooseFile();  // "Choose Backup…"
  Q_INVOKABLE void restore();     // "Restore"
  Q_INVOKABLE void tryAgain();    // "Try Again"
  Q_INVOKABLE void cancel();      // "Cancel", Escape: only where the step allows
  Q_INVOKABLE void close();       // "Close": the refusal, or a failure before the install
  Q_INVOKABLE void deleteBackupAndQuit();
  Q_INVOKABLE void quit();  // "Keep It and Quit", "Quit"

 signals:
  void stepChanged();
  void usedChanged();
  void typedChanged();

 private:
  std::optional<RecoveryCode> parsedCode() const { return RecoveryCode::fromText(typed_); }
  void refreshUsed();
  QCoro::Task<> run(RecoveryCode code);
  void setStep(Step step);

  QPointer<BackupSession> session_;
  std::unique_ptr<SaveWatcher> saves_;
  Step step_ = Step::Choose;
  bool used_ = false;
  bool refusedAtRestore_ = false;
  std::optional<std::filesystem::path> file_;
  QString typed_;
  BackupProgress progress_;
  QString failure_;
  bool closed_ = false;
  bool panelOpen_ = false;
};

}  // namespace ruvo
