/*
 * Chooses what the main window shows and what its title says, from start-up's state and the app
 * lock. Signals from both are merged into one changed signal, which makes QML read the properties
 * again and also runs followShownChat. That keeps a DetailSelector only while chats are visible,
 * and refreshTitle takes the title from it.
 */
#include "app/RootViewModel.hpp"

#include "app/RuvoApp.hpp"
#include "store/AppLock.hpp"
#include "ui/conversation/DetailSelector.hpp"

namespace ruvo {

RootViewModel::RootViewModel(QObject* parent) : RootViewModel(*RuvoApp::current(), parent) {}

RootViewModel::RootViewModel(RuvoApp& app, QObject* parent) : QObject(parent), app_(&app) {
  // Signals tell only of later changes, so the present state is taken once by hand after
  // connecting.
  connectApp();
  followShownChat();
}

// Defined here, where DetailSelector is a complete type, as the unique_ptr needs to delete it; the
// header only declares it.
RootViewModel::~RootViewModel() = default;

void RootViewModel::connectApp() {
  Startup& startup = app_->startup();
  for (auto signal : {&Startup::storeChanged, &Startup::messengerChanged, &Startup::problemChanged,
                      &Startup::waitingForUnlockChanged}) {
    connect(&startup, signal, this, &RootViewModel::changed);
  }
  connect(&app_->appLock(), &AppLock::isLockedChanged, this, &RootViewModel::changed);
  connect(this, &RootViewModel::changed, this, &RootViewModel::followShownChat);
}

void RootViewModel::followShownChat() {
  // The title comes from here, not from the chat's screen: a screen that goes (the lock takes its
  // place) cannot leave its chat's name behind. Like that screen, the shown chat is followed only
  // while the chats are shown; a locked store has no names to read.
  const bool chatsShown = screen() == Screen::Main && mainContent() == MainContent::Chats;
  Messenger* messenger = app_->startup().messenger();
  if (!chatsShown || !messenger) {
    shownChat_.reset();
  } else if (!shownChat_) {
    // Made once and kept across further changes; resetting it also ends its connection.
    shownChat_ = std::make_unique<DetailSelector>(messenger, app_->router());
    connect(shownChat_.get(), &DetailSelector::changed, this, &RootViewModel::refreshTitle);
  }
  refreshTitle();
}

QString RootViewModel::windowTitle() const { return windowTitle_; }

void RootViewModel::refreshTitle() {
  const QString title = shownChat_ ? shownChat_->windowTitle() : QStringLiteral("Ruvo");
  if (title == windowTitle_) return;
  windowTitle_ = title;
  emit windowTitleChanged();
}

RootViewModel::Screen RootViewModel::screen() const {
  const Startup& startup = app_->startup();
  // Tested first, so a lock after opening stays on Main and only mainContent switches to the lock
  // screen. Further down, a problem outranks the lock.
  if (startup.hasMessenger() && startup.hasStore()) return Screen::Main;
  if (startup.environment().isTestHost) return Screen::TestHost;
  if (startup.hasProblem()) return Screen::Recovery;
  if (app_->appLock().isLocked()) return Screen::Lock;
  return Screen::Waiting;
}

RootViewModel::MainContent RootViewModel::mainContent() const {
  return app_->appLock().isLocked() ? MainContent::LockScreen : MainContent::Chats;
}

QString RootViewModel::waitingText() const {
  return app_->startup().waitingForUnlock() ? QString::fromUtf8(waitingForKeyringText) : QString();
}

bool RootViewModel::canUnlockKeyring() const {
  // Waiting alone is not enough: the app may have been given no way to ask the keyring.
  return app_->startup().waitingForUnlock() && static_cast<bool>(app_->requestKeyringUnlock);
}

void RootViewModel::waitingViewShown() { app_->startup().open(); }

// May be called each time the chats appear: startMainWindow returns early once it has run, or
// while there is no messenger.
void RootViewModel::mainInterfaceShown() { app_->startMainWindow(); }

void RootViewModel::unlockKeyring() {
  if (app_->requestKeyringUnlock) app_->requestKeyringUnlock();
}

}  // namespace ruvo
