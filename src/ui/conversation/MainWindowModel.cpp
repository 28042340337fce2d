/*
 * Works out which single sheet lies over the main window from several independent states. sheet
 * checks them in order of rank, so a lower one stays set while a higher one covers it and appears
 * once that is gone. setNewChat, setNewGroup and closeRestoreReminder compare sheet before and
 * after their change and emit sheetChanged only if it differs. Invite links come from the router
 * and end in setNewChat.
 */
#include "ui/conversation/MainWindowModel.hpp"

#include <QCoreApplication>
#include <exception>

#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "store/AppLock.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/Router.hpp"

namespace ruvo {

MainWindowModel::MainWindowModel(QObject* parent)
    : MainWindowModel(*AppContext::current()->router(),
                      AppContext::current()->messenger()->settings,
                      AppContext::current()->appLock()->hasPassphrase(), parent) {}

MainWindowModel::MainWindowModel(Router& router, AppSettings& settings, bool hasPassphrase,
                                 QObject* parent)
    : QObject(parent), router_(&router), settings_(&settings) {
  const UserDefaults& defaults = settings.defaults();
  restoreReminder_ = defaults.boolean(backupHadAppLockKey) && !hasPassphrase;
  connect(&settings, &AppSettings::changed, this, [this](AppSettings::Key key) {
    if (key != AppSettings::Key::hasChosenPrivacy) return;
    // The first-run state is read from the settings each time and not stored here, so there is no
    // old value to compare and both signals go out.
    emit firstRunChanged();
    emit sheetChanged();
  });
  connect(&router, &Router::pendingInviteLinkChanged, this, &MainWindowModel::takePendingLink);
  // Called once by hand, because a link set before the connection was made sent its signal too
  // early for this object.
  takePendingLink();
}

QString MainWindowModel::reminderText() {
  // Fingerprint unlock is never offered here: whether the backup's computer had it, what is to
  // be set again is the passphrase.
  return QCoreApplication::translate("RestoredLockReminder",
                                     "Your app lock passphrase wasn't part of the backup. Set it "
                                     "again in Settings ▸ Security.");
}

bool MainWindowModel::firstRun() const { return !settings_->hasChosenPrivacy(); }

MainWindowModel::Sheet MainWindowModel::sheet() const {
  // A link that arrives during the first run already sets newChatMode_ to Accept, yet FirstRun is
  // returned until the choice is made; then NewChat can show.
  if (firstRun()) return Sheet::FirstRun;
  if (restoreReminder_) return Sheet::RestoreReminder;
  if (newChatMode_ != NewChatMode::None) return Sheet::NewChat;
  if (newGroup_) return Sheet::NewGroup;
  return Sheet::NoSheet;
}

void MainWindowModel::takePendingLink() {
  if (!router_ || !router_->pendingInviteLink()) return;
  // Copied out, so the text no longer depends on the router while the listeners of setNewChat run.
  const QString link = *router_->pendingInviteLink();
  // A sheet open in another mode is replaced by one for this link.
  setNewChat(NewChatMode::Accept, link);
  router_->clearPendingInviteLink();
}

void MainWindowModel::setNewChat(NewChatMode mode, QString link) {
  // An equal mode is not skipped: a second Create request emits newChatChanged again, while
  // sheetChanged stays silent because the sheet is NewChat before and after.
  const Sheet before = sheet();
  newChatMode_ = mode;
  newChatLink_ = std::move(link);
  emit newChatChanged();
  if (sheet() != before) emit sheetChanged();
}

void MainWindowModel::createInviteLink() { setNewChat(NewChatMode::Create, {}); }

void MainWindowModel::useInviteLink() { setNewChat(NewChatMode::Accept, {}); }

void MainWindowModel::closeNewChat() {
  // Without this test, closing a closed sheet would emit newChatChanged, which listeners take for
  // a new request.
  if (newChatMode_ == NewChatMode::None) return;
  setNewChat(NewChatMode::None, {});
}

void MainWindowModel::startNewGroup() { setNewGroup(true); }

void MainWindowModel::closeNewGroup() { setNewGroup(false); }

void MainWindowModel::setNewGroup(bool shown) {
  if (newGroup_ == shown) return;
  const Sheet before = sheet();
  newGroup_ = shown;
  emit newGroupChanged();
  if (sheet() != before) emit sheetChanged();
}

void MainWindowModel::closeRestoreReminder() {
  // Not shown because a passphrase exists: the notes stay for a later window without one.
  if (!restoreReminder_) return;
  UserDefaults& defaults = settings_->defaults();
  // A failure to save must not keep the reminder open, so the code below runs either way.
  try {
    defaults.remove(backupHadAppLockKey);
    defaults.remove(backupHadTouchIDKey);
  } catch (const std::exception&) {
    // The keys stay in memory as removed; the file keeps them until its next write.
  }
  // With newGroup_ set underneath, the sheet goes from RestoreReminder to NewGroup and is
  // signalled; under FirstRun it stays the same and is not.
  const Sheet before = sheet();
  restoreReminder_ = false;
  emit restoreReminderChanged();
  if (sheet() != before) emit sheetChanged();
}

void MainWindowModel::openSettingsFromReminder() {
  // The reminder is closed even when the router is gone and no settings window can be asked for.
  if (router_) router_->showSettings();
  closeRestoreReminder();
}

void MainWindowModel::selectChat(const QString& id) {
  if (router_) router_->setSelectedContactText(id);
}

}  // namespace ruvo
