#pragma once

#include <QtQml/qqmlregistration.h>
#include <QFileSystemWatcher>
#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

#include "ui/common/Router.hpp"
#include "ui/settings/ConfirmOwnerModel.hpp"

namespace ruvo {

class Messenger;
class SaveWatcher;

// The backup tab: moving everything into a backup and erasing everything (each after the
// owner's confirmation), and restoring a backup into an installation that has not been used.
// It only chains: once the owner is confirmed (the confirmation waits 0.35 s after its sheet
// closed) it asks the app, through the router, for the sheet that does the work; it never shows
// those sheets itself. Whether the app has been used is asked again after every save and every
// change of the files folder. Main thread only.
class BackupTabModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool hasBeenUsed READ hasBeenUsed NOTIFY hasBeenUsedChanged)
  Q_PROPERTY(QString restoreText READ restoreText NOTIFY hasBeenUsedChanged)
  Q_PROPERTY(bool restoreEnabled READ restoreEnabled NOTIFY hasBeenUsedChanged)
  Q_PROPERTY(bool confirming READ confirming NOTIFY confirmingChanged)
  Q_PROPERTY(
      ruvo::ConfirmOwnerModel::Action confirmAction READ confirmAction NOTIFY confirmingChanged)
  Q_PROPERTY(QString moveHeader READ moveHeader CONSTANT)
  Q_PROPERTY(QString moveText READ moveText CONSTANT)
  Q_PROPERTY(QString moveFooter READ moveFooter CONSTANT)
  Q_PROPERTY(QString eraseText READ eraseText CONSTANT)
  Q_PROPERTY(QString eraseTitle READ eraseTitle CONSTANT)

 public:
  // Takes the messenger and router of the current context.
  explicit BackupTabModel(QObject* parent = nullptr);
  // Takes the messenger, the router (both must outlive the model) and the files folder to watch.
  BackupTabModel(Messenger& messenger, Router& router, std::filesystem::path filesFolder,
                 QObject* parent = nullptr);
  ~BackupTabModel() override;

  bool hasBeenUsed() const noexcept { return hasBeenUsed_; }
  QString restoreText() const;
  bool restoreEnabled() const noexcept { return !hasBeenUsed_; }
  bool confirming() const noexcept { return confirming_.has_value(); }
  ConfirmOwnerModel::Action confirmAction() const {
    return confirming_.value_or(ConfirmOwnerModel::Action::MoveToBackup);
  }
  static QString moveHeader();
  static QString moveText();
  static QString moveFooter();
  static QString eraseText();
  static QString eraseTitle();

  // Take nothing; "Move to Backup…" and "Erase Ruvo from This Computer…": ask for the owner.
  Q_INVOKABLE void askToMove();
  Q_INVOKABLE void askToErase();
  // Takes nothing; "Restore from Backup…": asks for the restore sheet while unused.
  Q_INVOKABLE void restore();
  // Takes nothing; the confirmation sheet closed, however it closed.
  Q_INVOKABLE void confirmationClosed();
  // Takes the confirmed action (said by the confirmation after its delay): asks for its sheet.
  Q_INVOKABLE void ownerConfirmed(ruvo::ConfirmOwnerModel::Action action);

 signals:
  void hasBeenUsedChanged();
  void confirmingChanged();

 private:
  void recompute();
  void watchFolder();
  void setConfirming(std::optional<ConfirmOwnerModel::Action> action);

  QPointer<Messenger> messenger_;
  QPointer<Router> router_;
  std::filesystem::path filesFolder_;
  std::unique_ptr<SaveWatcher> saves_;
  QFileSystemWatcher folderWatcher_;
  bool hasBeenUsed_ = false;
  std::optional<ConfirmOwnerModel::Action> confirming_;
};

}  // namespace ruvo
