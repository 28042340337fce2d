#include "app/RuvoApp.hpp"

#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlEngine>
#include <QThread>
#include <QTimer>

#include "app/NotificationPolicy.hpp"
#include "app/Notifier.hpp"
#include "app/ScreenShield.hpp"
#include "messenger/AppSettings.hpp"
#include "messenger/Messenger.hpp"
#include "messenger/UserDefaults.hpp"
#include "model/ChatGroup.hpp"
#include "model/ChatMessage.hpp"
#include "model/Contact.hpp"
#include "model/StorageKey.hpp"
#include "platform/keyring/SecretServiceLock.hpp"
#include "platform/notifications/DesktopNotifier.hpp"
#include "platform/system/ClockChangeWatch.hpp"
#include "platform/system/OwnerAuthenticator.hpp"
#include "platform/system/SessionSignals.hpp"
#include "store/AppLock.hpp"
#include "store/EncryptedStore.hpp"
#include "store/VaultCore.hpp"
#include "ui/common/AppContext.hpp"
#include "ui/common/ClockChanges.hpp"
#include "ui/common/Router.hpp"

namespace ruvo {

namespace {

RuvoApp* currentApp = nullptr;

// The scheme of the app's own links, compared as written.
constexpr QStringView linkScheme = u"ruvo:";

// The desktop's sources of "try again": the session's signals and the keyring's lock state. One
// set per environment, shared by its copies and gone with the last of them.
struct DesktopSignals {
  std::unique_ptr<platform::SessionSignals> session{platform::SessionSignals::forSystem()};
  std::unique_ptr<platform::SecretServiceLock> keyring =
      std::make_unique<platform::SecretServiceLock>();
  // A new day, a clock set by hand or a new time zone: times shown relative to now change.
  std::unique_ptr<platform::ClockChangeWatch> clock{platform::ClockChangeWatch::forSystem()};

  DesktopSignals() {
    ClockChanges& changes = ClockChanges::instance();
    changes.listen(clock.get(), &platform::ClockChangeWatch::clockSet);
    changes.listen(clock.get(), &platform::ClockChangeWatch::dayBegan);
    changes.listen(clock.get(), &platform::ClockChangeWatch::zoneChanged);
  }
};

}  // namespace

RuvoApp::Environment RuvoApp::Environment::system() {
  Environment environment;
  environment.startup = Startup::Environment::system();
  environment.authenticator = std::make_shared<platform::PamOwnerAuthenticator>();
  auto desktop = std::make_shared<DesktopSignals>();
  environment.makeSessionSignals = [desktop](QObject*) { return desktop->session.get(); };
  // Many desktops do not unlock the keyring with the screen: its own state is watched too, and
  // waking or unlocking the session only means that it is worth asking the vault again.
  environment.startup.watchUnlock = [desktop](std::function<void()> handler) {
    QObject* keyring = desktop->keyring.get();
    QObject::connect(desktop->keyring.get(), &platform::SecretServiceLock::unlocked, keyring,
                     handler);
    QObject::connect(desktop->session.get(), &platform::SessionSignals::screenUnlocked, keyring,
                     handler);
    QObject::connect(desktop->session.get(), &platform::SessionSignals::woke, keyring, handler);
  };
  environment.requestKeyringUnlock = [desktop] { desktop->keyring->requestUnlock(); };
  environment.makeDesktopNotifier = [] { return std::make_unique<platform::DesktopNotifier>(); };
  environment.updateBuild = Updater::Build::fromBuild();
  environment.backup = BackupSession::Environment::system();
  // Erasing asks the keyring to unlock when its items cannot be reached.
  environment.backup.keyringLock = desktop->keyring.get();
  return environment;
}

RuvoApp::RuvoApp(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
  currentApp = this;
  // The vault is where every sealed model field gets the storage key from.
  VaultCore* vault = environment_.startup.vault;
  StorageKey::install([vault] { return vault->storageKey(); });
  startup_ = std::make_unique<Startup>(environment_.startup);
  // Opening begins before any window exists.
  startup_->open();
  platform::SessionSignals* signals_ =
      environment_.makeSessionSignals ? environment_.makeSessionSignals(this) : nullptr;
  appLock_ = std::make_unique<AppLock>(*environment_.startup.vault, *environment_.clock,
                                       environment_.authenticator, signals_);
  // Times shown relative to now are taken afresh after the machine slept.
  if (signals_) ClockChanges::instance().listen(signals_, &platform::SessionSignals::woke);
  requestKeyringUnlock = environment_.requestKeyringUnlock;
  // A keyring locked at launch hid the passphrase from the lock: once it is readable, lock.
  connect(startup_.get(), &Startup::passphraseRequired, this, [this] {
    appLock_->refresh();
    appLock_->lock();
  });
  router_ = std::make_unique<Router>();
  screenShield_ = std::make_unique<ScreenShield>();
  context_ = std::make_unique<AppContext>(*appLock_, *router_, *environment_.clock);
  context_->setMessenger(startup_->messenger());
  connect(startup_.get(), &Startup::messengerChanged, this,
          [this] { context_->setMessenger(startup_->messenger()); });
  if (environment_.makeDesktopNotifier) setUpNotifications();
  setUpUpdater();
  BackupSession::Environment backup = environment_.backup;
  if (notifier_) backup.erase.closeNotifications.push_back([this] { notifier_->closeAll(); });
  backupSession_ = std::make_unique<BackupSession>(*context_, std::move(backup));
}

void RuvoApp::setUpUpdater() {
  Updater::Environment updates;
  updates.build = environment_.updateBuild;
  updates.isTestHost = environment_.startup.isTestHost;
  updates.version = QCoreApplication::applicationVersion();
  if (const QVariant build = qApp ? qApp->property("buildVersion") : QVariant();
      build.typeId() == QMetaType::QString) {
    updates.buildNumber = build.toString();
  }
  // The route as stored, read afresh at each check: the settings file is rewritten at every
  // change.
  updates.proxyModeText = [file = environment_.startup.settingsFile] {
    return UserDefaults(file).string("proxyMode");
  };
  updates.dialogs = context_->dialogs();
  updater_ = std::make_unique<Updater>(std::move(updates));
  // The chat's "Check for Updates" (beside a message this version cannot show) reaches the
  // updater through the router.
  router_->setChecksForUpdates(updater_->checksAtAll());
  const auto share = [this] { router_->setCanCheckForUpdates(updater_->canCheckForUpdates()); };
  share();
  connect(updater_.get(), &Updater::canCheckForUpdatesChanged, this, share);
  connect(router_.get(), &Router::updateCheckRequested, this,
          [this] { updater_->checkForUpdates(); });
  keepAutomaticChecks();
}

void RuvoApp::keepAutomaticChecks() {
  // The switch lives in the settings file beside the settings (erasing removes it; a restore
  // leaves it out, as it is none of the settings a backup brings back), which start-up reads
  // before it makes the messenger; until then it stays off.
  const auto load = [this] {
    if (AppSettings* settings = startup_->settings()) {
      updater_->setChecksAutomatically(
          settings->defaults().optionalBoolean(Updater::checksAutomaticallyKey).value_or(false));
    }
  };
  load();
  connect(startup_.get(), &Startup::messengerChanged, this, load);
  connect(updater_.get(), &Updater::checksAutomaticallyChanged, this, [this] {
    AppSettings* settings = startup_->settings();
    if (!settings) return;
    UserDefaults& defaults = settings->defaults();
    const bool on = updater_->checksAutomatically();
    if (defaults.optionalBoolean(Updater::checksAutomaticallyKey) == on) return;
    try {
      defaults.set(Updater::checksAutomaticallyKey, on);
    } catch (const std::exception&) {
      // As with every setting: the value holds for this run when the file cannot be written.
    }
  });
}

void RuvoApp::setUpNotifications() {
  desktopNotifier_ = environment_.makeDesktopNotifier();
  notifier_ = std::make_unique<Notifier>(*desktopNotifier_);
  postNotification = [this](const QString& chatID, const QString& title, const QString& body) {
    notifier_->post(QUuid::fromString(chatID), title, body);
  };
  // A click opens its chat, whether or not it still exists (the chat list treats "gone").
  notifier_->onOpenContact = [this](const QUuid& chat) { router_->setSelectedContact(chat); };
  // Opening a chat, by a click or in the list, closes what was posted for it.
  connect(router_.get(), &Router::selectedContactChanged, this, [this] {
    if (const auto& chat = router_->selectedContact()) notifier_->clearDelivered(*chat);
  });
}

RuvoApp::~RuvoApp() {
  if (currentApp == this) currentApp = nullptr;
  backupSession_.reset();
  updater_.reset();
  notifier_.reset();
  desktopNotifier_.reset();
  // The screens' context and the lock go before start-up's messenger, which they point at.
  context_.reset();
  appLock_.reset();
  startup_.reset();
  StorageKey::install({});
}

RuvoApp* RuvoApp::current() noexcept { return currentApp; }

RuvoApp* RuvoApp::create(QQmlEngine*, QJSEngine*) {
  Q_ASSERT_X(currentApp, "RuvoApp", "the app is made before its screens");
  QJSEngine::setObjectOwnership(currentApp, QJSEngine::CppOwnership);
  return currentApp;
}

void RuvoApp::handleOpenURL(const QString& rawText) {
  // Raw text: a URL parser would lower-case the scheme and re-encode the rest of the link.
  if (!rawText.startsWith(linkScheme)) return;
  router_->setPendingInviteLink(rawText);
}

void RuvoApp::startMainWindow() {
  Q_ASSERT(QThread::currentThread() == thread());
  Messenger* messenger = startup_->messenger();
  if (mainWindowStarted_ || !messenger) return;
  mainWindowStarted_ = true;

  QPointer<Messenger> weakMessenger(messenger);
  appLock_->onLock = [weakMessenger] {
    if (weakMessenger) weakMessenger->stop();
  };
  appLock_->onUnlock = [this] { resumeAfterUnlock(); };
  AppSettings& settings = messenger->settings;
  appLock_->idleLimitMinutes = [&settings] {
    return std::optional<int>(static_cast<int>(settings.autoLockMinutes()));
  };
  appLock_->startActivityMonitoring();
  screenShield_->setEnabled(settings.hideFromScreenCapture());
  connect(&settings, &AppSettings::changed, screenShield_.get(),
          [this, &settings](AppSettings::Key key) {
            if (key == AppSettings::Key::hideFromScreenCapture)
              screenShield_->setEnabled(settings.hideFromScreenCapture());
          });
  messenger->onIncomingText = [this](const std::shared_ptr<Contact>& contact,
                                     const std::shared_ptr<ChatMessage>& message) {
    notifyIncomingText(contact, message);
  };
  messenger->onIncomingGroupMessage = [this](const std::shared_ptr<ChatGroup>& group,
                                             const std::shared_ptr<ChatMessage>& message) {
    notifyIncomingGroupMessage(group, message);
  };
  // The desktop's notification service asks no permission: nothing to request here.
  // The start runs in a turn after the one that drew the chats, so that the window answers in
  // between; a lock or an unlock before then has its own say.
  QTimer::singleShot(0, messenger, [this, weakMessenger] { startMessenger(weakMessenger); });
}

QCoro::Task<> RuvoApp::startMessenger(QPointer<Messenger> messenger) {
  // Its chats' mailbox keys are derived off the GUI thread first: over many chats, deriving them
  // in the start's own turn would leave the window unanswered for that long.
  QCoro::Task<> deriving = messenger->deriveMailboxKeysAhead();
  co_await deriving;
  // A messenger gone is an app gone: nothing of it may be touched then.
  if (!messenger || appLock_->isLocked() || messenger->isRunning()) co_return;
  messenger->start();
}

void RuvoApp::resumeAfterUnlock() {
  // A backup has the messenger's data in hand, or a restore closed its store: it stays stopped.
  if (backupSession_ && backupSession_->holdsMessenger()) return;
  if (EncryptedStore* store = startup_->store()) {
    try {
      store->flush();
    } catch (const std::exception&) {
      // The store retries by itself; the messenger starts anyway.
    }
  }
  if (Messenger* messenger = startup_->messenger()) messenger->start();
}

namespace {

NotificationPolicy::Situation situationOf(const AppSettings& settings, const Router& router) {
  NotificationPolicy::Situation situation;
  situation.notificationsEnabled = settings.notificationsEnabled();
  situation.previews = settings.notificationPreviews();
  situation.appActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
  situation.selectedChat = router.selectedContact();
  return situation;
}

}  // namespace

void RuvoApp::notify(const NotificationPolicy::Incoming& incoming) {
  Messenger* messenger = startup_->messenger();
  if (!messenger || !postNotification) return;
  const auto content =
      NotificationPolicy::content(incoming, situationOf(messenger->settings, *router_));
  if (content) postNotification(idText(incoming.chat), content->title, content->body);
}

void RuvoApp::notifyIncomingText(const std::shared_ptr<Contact>& contact,
                                 const std::shared_ptr<ChatMessage>& message) {
  NotificationPolicy::Incoming incoming;
  incoming.chat = contact->id();
  incoming.chatName = QString::fromStdString(contact->name());
  incoming.body = QString::fromStdString(message->body());
  incoming.hasFile = message->hasFile();
  notify(incoming);
}

void RuvoApp::notifyIncomingGroupMessage(const std::shared_ptr<ChatGroup>& group,
                                         const std::shared_ptr<ChatMessage>& message) {
  NotificationPolicy::Incoming incoming;
  incoming.chat = group->id();
  incoming.isGroup = true;
  incoming.chatName = QString::fromStdString(group->name());
  if (const auto sender = message->senderName())
    incoming.senderName = QString::fromStdString(*sender);
  incoming.body = QString::fromStdString(message->body());
  incoming.hasFile = message->hasFile();
  notify(incoming);
}

}  // namespace ruvo
