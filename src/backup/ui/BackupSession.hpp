#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <QCoroTask>

#include "backup/Erase.hpp"
#include "ui/common/Router.hpp"

class QQmlEngine;
class QJSEngine;

namespace ruvo {

class AppContext;
class EraseModel;
class Messenger;
class MoveToBackupModel;
class RestoreModel;
class VaultCore;
namespace platform {
class SecretServiceLock;
}

// The app's one backup flow: presents the move-to-backup, restore and erase sheets that the
// router asks for and keeps their state for the life of the flow, whatever happens to the
// windows. A lock only hides the sheet; unlocking brings it back at its step. While a backup is
// under way (the messenger handed over its data) or a restore has closed the store, the
// messenger must not run again: `holdsMessenger` tells the app's unlock not to start it. Quitting
// or logging out while a written archive waits for "Erase and Quit" deletes it, so that no
// archive is left next to an app that goes on. Owned by the app shell; main thread only.
class BackupSession : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_MOC_INCLUDE("backup/ui/EraseModel.hpp")
  Q_MOC_INCLUDE("backup/ui/MoveToBackupModel.hpp")
  Q_MOC_INCLUDE("backup/ui/RestoreModel.hpp")
  Q_PROPERTY(Sheet sheet READ sheet NOTIFY sheetChanged)
  // The sheet is on screen: one is presented and the app is not locked.
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
  // "Erase and Quit" is under way (the sheet's buttons wait), and why it erased nothing when the
  // keyring stayed locked (empty otherwise).
  Q_PROPERTY(bool erasing READ erasing NOTIFY erasingChanged)
  Q_PROPERTY(QString eraseRefusal READ eraseRefusal NOTIFY erasingChanged)
  // A file panel the sheet asked for is open: it goes in front of the sheet.
  Q_PROPERTY(bool choosingFile READ choosingFile NOTIFY choosingFileChanged)
  Q_PROPERTY(ruvo::MoveToBackupModel* moveToBackup READ moveToBackup NOTIFY sheetChanged)
  Q_PROPERTY(ruvo::RestoreModel* restore READ restore NOTIFY sheetChanged)
  Q_PROPERTY(ruvo::EraseModel* erase READ erase NOTIFY sheetChanged)

 public:
  // Capitalised: QML reaches enum values only by upper-case names.
  enum class Sheet { None, MoveToBackup, Restore, Erase };
  Q_ENUM(Sheet)
  // How a step's heading is coloured: as text, as a success (green) or as a failure (red).
  enum class Tone { Plain, Success, Failure };
  Q_ENUM(Tone)

  // How long a sheet that leads to another waits after closing before the next one opens.
  static constexpr std::chrono::milliseconds nextSheetDelay{350};

  // What the flows act on beyond the screens' context. The default acts on nothing outside the
  // process: no folders emptied, no keyring unlock asked, and quitting does nothing; `system`
  // gives the app's own.
  struct Environment {
    // Erasing: the vault, the folders and the notifications (the settings are the messenger's).
    Erase::Targets erase;
    platform::SecretServiceLock* keyringLock = nullptr;
    std::chrono::milliseconds unlockPatience{60000};
    // Where a restore stages the archive (the app's data folder) and where its files go.
    std::filesystem::path applicationSupport;
    std::filesystem::path filesFolder;
    // The vault that takes a restored storage key.
    VaultCore* vault = nullptr;
    // Where the save panel proposes the archive (the user's documents folder).
    QString documentsFolder;
    // Ends the process at once (Erase::quitNow); empty: nothing happens.
    std::function<void()> quit;
    static Environment system();
  };

  // Takes the screens' context (messenger, lock, router, clock, dialogs), which outlives the
  // session, and the environment; presents what the router asks for from now on and deletes a
  // waiting archive when the application quits or the session ends.
  BackupSession(AppContext& context, Environment environment, QObject* parent = nullptr);
  ~BackupSession() override;

  // The session QML's singleton is: the app's; null before the app made one.
  static BackupSession* current() noexcept;
  static BackupSession* create(QQmlEngine* engine, QJSEngine* script);

  Sheet sheet() const noexcept { return sheet_; }
  bool shown() const;
  bool choosingFile() const noexcept { return choosingFile_; }
  bool erasing() const noexcept { return erasing_; }
  const QString& eraseRefusal() const noexcept { return eraseRefusal_; }
  // Takes whether a sheet's file panel is open.
  void setChoosingFile(bool choosing);
  // The presented sheet's model; null for the others.
  MoveToBackupModel* moveToBackup() const;
  RestoreModel* restore() const;
  EraseModel* erase() const;

  // Takes a sheet; presents it with a fresh state (a new recovery code for a move). Ignored
  // while another sheet is presented or before the messenger exists.
  void present(Router::BackupSheet sheet);
  // Takes nothing; closes the presented sheet and forgets its state.
  Q_INVOKABLE void close();
  // Takes nothing; whether the messenger must stay stopped: a backup is past handing over the
  // data and not yet given up, or a restore has closed the store.
  bool holdsMessenger() const;
  // Takes nothing; for the end of the process: deletes an archive that was written but neither
  // erased after nor given up; each call (the archive then waiting) anew.
  void applicationQuitting();
  // Takes nothing; the desktop session is ending (a logout), which may still be called off: the
  // archive is deleted as at the end of the process, and the backup is given up, so that the
  // sheet fails with the reason and the messenger runs again should the app stay.
  void sessionEnding();

  // For the sheets' models.
  AppContext& context() const;
  const Environment& environment() const noexcept { return environment_; }
  Messenger* messenger() const;
  // Takes nothing; starts the messenger again after a backup was given up, unless the app is
  // locked (its unlock starts it then) or it runs already.
  void resumeMessenger();
  // Takes nothing; stops the messenger, closes the store, erases everything and quits: the steps
  // of "Erase and Quit" in both sheets that offer it. When the keyring stays locked nothing is
  // erased and `eraseRefusal` says so. Ignored while it runs.
  void eraseAndQuit();
  // Takes the sheet to open; closes the presented one and opens that one after nextSheetDelay.
  QCoro::Task<> closeThenPresent(Router::BackupSheet next);
  // Takes nothing; ends the process as the environment says (after erasing or installing).
  void quit();

 signals:
  void sheetChanged();
  void shownChanged();
  void choosingFileChanged();
  void erasingChanged();

 private:
  void setSheet(Sheet sheet);
  void dropModels();
  QCoro::Task<> runErase();

  QPointer<AppContext> context_;
  Environment environment_;
  Sheet sheet_ = Sheet::None;
  QPointer<MoveToBackupModel> move_;
  QPointer<RestoreModel> restore_;
  QPointer<EraseModel> erase_;
  bool choosingFile_ = false;
  bool erasing_ = false;
  QString eraseRefusal_;
};

}  // namespace ruvo
