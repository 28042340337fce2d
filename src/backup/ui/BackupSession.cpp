/*
 * Runs the backup sheets as a small state machine: the router's request creates a model and sets
 * the sheet, and close() clears both. Visibility is derived from the sheet and the app lock, so
 * locking leaves the models alone. Erasing runs as a coroutine that outlasts the click that began
 * it and ends by quitting or with a refusal. The quit and logout handlers look at the move model
 * and the erasing flag to decide whether a waiting archive must go.
 */
#include "backup/ui/BackupSession.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlEngine>
#include <QStandardPaths>

#include "backup/ui/EraseModel.hpp"
#include "backup/ui/MoveToBackupModel.hpp"
#include "backup/ui/RestoreModel.hpp"
#include "files/FileTransfer.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "store/AppLock.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/AppContext.hpp"

namespace ruvo {

namespace {

// The session made last; not an owner.
BackupSession* currentSession = nullptr;

}  // namespace

BackupSession::Environment BackupSession::Environment::system() {
  Environment environment;
  environment.erase.vault = &VaultCore::shared();
  environment.erase.folders = Erase::appDataFolders();
  environment.applicationSupport =
      QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
  environment.filesFolder = FileTransfer::filesDirectory();
  environment.vault = &VaultCore::shared();
  environment.documentsFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  environment.quit = [] { Erase::quitNow(); };
  return environment;
}

BackupSession::BackupSession(AppContext& context, Environment environment, QObject* parent)
    : QObject(parent), context_(&context), environment_(std::move(environment)) {
  currentSession = this;
  connect(context.router(), &Router::backupSheetRequested, this,
          [this](Router::BackupSheet sheet) { present(sheet); });
  // shown() also depends on the lock, so a lock change has to be announced as a possible change of
  // visibility.
  connect(context.appLock(), &AppLock::isLockedChanged, this, &BackupSession::shownChanged);
  if (QCoreApplication* app = QCoreApplication::instance()) {
    connect(app, &QCoreApplication::aboutToQuit, this, &BackupSession::applicationQuitting);
    // A logout asks the app to save its data and may end it right after.
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
      connect(gui, &QGuiApplication::commitDataRequest, this, &BackupSession::sessionEnding);
    }
  }
}

BackupSession::~BackupSession() {
  // Covers a session destroyed without the application quitting. The models are its children and
  // are still alive here, as QObject deletes them after this body.
  applicationQuitting();
  // An older session must not clear the pointer of a newer one.
  if (currentSession == this) currentSession = nullptr;
}

BackupSession* BackupSession::current() noexcept { return currentSession; }

BackupSession* BackupSession::create(QQmlEngine*, QJSEngine*) {
  Q_ASSERT_X(currentSession, "BackupSession", "the app makes its session before its screens");
  // Otherwise the QML engine could delete an object that C++ owns.
  QJSEngine::setObjectOwnership(currentSession, QJSEngine::CppOwnership);
  return currentSession;
}

bool BackupSession::shown() const {
  return sheet_ != Sheet::None && context_ && !context_->appLock()->isLocked();
}

MoveToBackupModel* BackupSession::moveToBackup() const { return move_; }
RestoreModel* BackupSession::restore() const { return restore_; }
EraseModel* BackupSession::erase() const { return erase_; }

AppContext& BackupSession::context() const { return *context_; }

void BackupSession::setChoosingFile(bool choosing) {
  if (choosing == choosingFile_) return;
  choosingFile_ = choosing;
  emit choosingFileChanged();
}

Messenger* BackupSession::messenger() const { return context_ ? context_->messenger() : nullptr; }

void BackupSession::present(Router::BackupSheet sheet) {
  // A request made while a sheet is open is dropped, not queued.
  if (sheet_ != Sheet::None || !messenger()) return;
  switch (sheet) {
    case Router::BackupSheet::MoveToBackup:
      // The model comes before setSheet(), whose sheetChanged also announces the model properties:
      // a binding that wakes on it must find the model in place.
      move_ = new MoveToBackupModel(*this, this);
      setSheet(Sheet::MoveToBackup);
      break;
    case Router::BackupSheet::Restore:
      restore_ = new RestoreModel(*this, this);
      setSheet(Sheet::Restore);
      break;
    case Router::BackupSheet::Erase:
      erase_ = new EraseModel(*this, this);
      setSheet(Sheet::Erase);
      break;
  }
}

void BackupSession::close() {
  // The order matters: the sheet goes to None while the models still exist, and they are dropped
  // afterwards.
  setChoosingFile(false);
  setSheet(Sheet::None);
  dropModels();
}

void BackupSession::dropModels() {
  // Later: the call may come from one of them.
  for (QObject* model :
       {static_cast<QObject*>(move_.data()), static_cast<QObject*>(restore_.data()),
        static_cast<QObject*>(erase_.data())}) {
    if (model) model->deleteLater();
  }
  // Cleared at once although the objects live until the event loop runs, so holdsMessenger() and
  // the getters stop seeing them now.
  move_ = nullptr;
  restore_ = nullptr;
  erase_ = nullptr;
  // A second signal after setSheet(): the first went out while the model properties still held
  // their objects.
  emit sheetChanged();
}

void BackupSession::setSheet(Sheet sheet) {
  if (sheet == sheet_) return;
  // Taken before the change, so shownChanged is left out when visibility stays the same, as when a
  // sheet is presented under a lock.
  const bool wasShown = shown();
  sheet_ = sheet;
  emit sheetChanged();
  if (shown() != wasShown) emit shownChanged();
}

bool BackupSession::holdsMessenger() const {
  return (move_ && move_->holdsMessenger()) || (restore_ && restore_->closed());
}

void BackupSession::applicationQuitting() {
  // Erasing takes the archive's place: it was written to leave this computer. Each call acts, as
  // a backup made after a logout that was called off may wait at the real quit.
  if (move_ && move_->holdsMessenger() && !erasing_) move_->deleteArchive();
}

void BackupSession::sessionEnding() {
  // The app may be ended right after this without quitting: no archive may outlive it.
  if (move_ && move_->holdsMessenger() && !erasing_) move_->giveUp();
}

void BackupSession::resumeMessenger() {
  Messenger* running = messenger();
  if (!running || !context_ || context_->appLock()->isLocked() || running->isRunning()) return;
  running->start();
}

void BackupSession::eraseAndQuit() {
  if (erasing_ || !messenger()) return;
  // Set before the coroutine starts, so a second click is ignored and the quit handlers leave the
  // archive in place.
  erasing_ = true;
  eraseRefusal_.clear();
  emit erasingChanged();
  runErase();
}

QCoro::Task<> BackupSession::runErase() {
  Messenger* target = messenger();
  // The session may be destroyed during the wait below; this pointer then reads null, and no
  // member may be touched.
  QPointer<BackupSession> self(this);
  Erase::Targets targets = environment_.erase;
  // Filled in on a copy, since the settings belong to the messenger and the environment doesn't
  // hold them.
  targets.defaults = &target->settings.defaults();
  auto erasing = Erase::eraseEverything(*target, target->store, std::move(targets),
                                        environment_.keyringLock, environment_.unlockPatience);
  const Erase::Outcome outcome = co_await erasing;
  if (!self) co_return;
  if (!outcome.refusal.empty()) {
    // Nothing was erased, so the buttons work again; the one signal announces both the flag and
    // the reason.
    erasing_ = false;
    eraseRefusal_ = QString::fromUtf8(outcome.refusal.c_str());
    emit erasingChanged();
    co_return;
  }
  // The erasing flag stays set on this path, which keeps eraseAndQuit() and the erase sheet's
  // other buttons blocked until the process ends.
  quit();
}

QCoro::Task<> BackupSession::closeThenPresent(Router::BackupSheet next) {
  QPointer<BackupSession> self(this);
  // Runs before the first suspension, so the old sheet is closed by the time the caller gets
  // control back.
  close();
  auto waiting = context_->clock().sleep(nextSheetDelay);
  co_await waiting;
  // present() applies its own checks again: if another sheet opened during the delay, this one is
  // dropped.
  if (self) present(next);
}

void BackupSession::quit() {
  // Calling an empty std::function would throw.
  if (environment_.quit) environment_.quit();
}

}  // namespace ruvo
