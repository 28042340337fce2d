#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include <QCoroTask>

#include "app/NotificationPolicy.hpp"
#include "app/ScreenShield.hpp"
#include "app/Startup.hpp"
#include "app/Updater.hpp"
#include "backup/ui/BackupSession.hpp"
#include "platform/Clock.hpp"

class QQmlEngine;
class QJSEngine;

namespace ruvo {

class AppContext;
class AppLock;
class ChatGroup;
class Notifier;
class ChatMessage;
class Contact;
class Messenger;
class Router;
class VaultCore;
namespace platform {
class DesktopNotifier;
class OwnerAuthenticator;
class SessionSignals;
}  // namespace platform

// The app: owns start-up, the lock, navigation and the screens' context for the life of the
// process, takes invite links handed over by the desktop, and wires the controllers to each other
// once the main window shows the chats (lock and unlock to the messenger, incoming messages to
// notifications). One per process; the QML singleton is that one. Main thread only.
class RuvoApp : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(ruvo::Startup* startup READ startupObject CONSTANT)
  // For the settings window's security tab: the setting's honest limit on Linux.
  Q_PROPERTY(ruvo::ScreenShield* screenShield READ screenShieldObject CONSTANT)

 public:
  // What the app is made of. `system` gives the real start-up, vault, clock, owner
  // authentication, session signals and keyring (start-up tries again when the keyring, the
  // session or the screen is unlocked, or the machine wakes); tests give their own.
  struct Environment {
    Startup::Environment startup;
    platform::Clock* clock = &platform::Clock::system();
    std::shared_ptr<platform::OwnerAuthenticator> authenticator;
    // Gives the source of the session's lock and sleep signals for the app's lock (made with the
    // app as parent, or one that outlives the app); may be null.
    std::function<platform::SessionSignals*(QObject* parent)> makeSessionSignals;
    // Asks the keyring service to unlock (it shows its own prompt); empty when there is none.
    std::function<void()> requestKeyringUnlock;
    // Makes the desktop's notification service; empty: no notifications.
    std::function<std::unique_ptr<platform::DesktopNotifier>()> makeDesktopNotifier;
    // The build's update feed and key; none by default, so that nothing is ever checked.
    Updater::Build updateBuild;
    // What the backup sheets act on; by default nothing outside the process.
    BackupSession::Environment backup;
    static Environment system();
  };

  // Takes the environment; makes start-up and starts opening, then the lock, the router and the
  // screens' context. Becomes the current app.
  explicit RuvoApp(Environment environment, QObject* parent = nullptr);
  ~RuvoApp() override;

  static RuvoApp* current() noexcept;
  static RuvoApp* create(QQmlEngine* engine, QJSEngine* script);

  Startup& startup() noexcept { return *startup_; }
  Startup* startupObject() noexcept { return startup_.get(); }
  AppLock& appLock() noexcept { return *appLock_; }
  Router& router() noexcept { return *router_; }
  AppContext& context() noexcept { return *context_; }
  // The message notifications; null when the environment gives no notification service.
  Notifier* notifier() noexcept { return notifier_.get(); }
  ScreenShield& screenShield() noexcept { return *screenShield_; }
  ScreenShield* screenShieldObject() noexcept { return screenShield_.get(); }
  Updater& updater() noexcept { return *updater_; }
  // The backup flow, which outlives windows and locks.
  BackupSession& backupSession() noexcept { return *backupSession_; }

  // Takes the raw text of a link the desktop handed over; keeps it for the new-chat sheet when its
  // scheme is exactly "ruvo" (compared as written: the text is never re-encoded), else nothing.
  Q_INVOKABLE void handleOpenURL(const QString& rawText);
  // Takes nothing; once the main window shows its chats: lock and unlock drive the messenger,
  // incoming messages reach the notifier, the screen shield follows its setting, and the
  // messenger starts on a later turn unless locked by then. Runs once per process; later calls do
  // nothing.
  Q_INVOKABLE void startMainWindow();
  // Whether the app goes on without its window once that is closed: from the time the main window
  // showed the chats, when texts arrive and are notified with the window closed (as the privacy
  // settings say) and a later launch or a notification's click shows it again. Before that
  // (waiting, recovery, the test host) nothing runs that would need it, and closing quits.
  bool keepsRunningWithoutWindow() const noexcept { return mainWindowStarted_; }

  // Asks the keyring service to unlock its collection (it shows its own prompt); empty when no
  // service can be asked. The environment's, unless a test replaces it.
  std::function<void()> requestKeyringUnlock;
  // Hooks for the notifier: what was received, decided by the notification policy.
  std::function<void(const QString& chatID, const QString& title, const QString& body)>
      postNotification;

 private:
  // Takes the messenger; starts it once its mailbox keys are at hand, unless it is gone, locked
  // or running by then.
  QCoro::Task<> startMessenger(QPointer<Messenger> messenger);
  void resumeAfterUnlock();
  void setUpNotifications();
  void setUpUpdater();
  // Takes nothing; loads the automatic-check switch once the settings exist and stores changes.
  void keepAutomaticChecks();
  void notify(const NotificationPolicy::Incoming& incoming);
  void notifyIncomingText(const std::shared_ptr<Contact>& contact,
                          const std::shared_ptr<ChatMessage>& message);
  void notifyIncomingGroupMessage(const std::shared_ptr<ChatGroup>& group,
                                  const std::shared_ptr<ChatMessage>& message);

  Environment environment_;
  std::unique_ptr<Startup> startup_;
  std::unique_ptr<AppLock> appLock_;
  std::unique_ptr<Router> router_;
  std::unique_ptr<AppContext> context_;
  std::unique_ptr<platform::DesktopNotifier> desktopNotifier_;
  std::unique_ptr<Notifier> notifier_;
  std::unique_ptr<ScreenShield> screenShield_;
  std::unique_ptr<Updater> updater_;
  std::unique_ptr<BackupSession> backupSession_;
  bool mainWindowStarted_ = false;
};

}  // namespace ruvo
