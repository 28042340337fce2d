#include "app/RootViewModel.hpp"

#include "app/RuvoApp.hpp"
#include "store/AppLock.hpp"

namespace ruvo {

RootViewModel::RootViewModel(QObject* parent) : RootViewModel(*RuvoApp::current(), parent) {}

RootViewModel::RootViewModel(RuvoApp& app, QObject* parent) : QObject(parent), app_(&app) {
  connectApp();
}

void RootViewModel::connectApp() {
  Startup& startup = app_->startup();
  for (auto signal : {&Startup::storeChanged, &Startup::messengerChanged, &Startup::problemChanged,
                      &Startup::waitingForUnlockChanged}) {
    connect(&startup, signal, this, &RootViewModel::changed);
  }
  connect(&app_->appLock(), &AppLock::isLockedChanged, this, &RootViewModel::changed);
}

RootViewModel::Screen RootViewModel::screen() const {
  const Startup& startup = app_->startup();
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
  return app_->startup().waitingForUnlock() && static_cast<bool>(app_->requestKeyringUnlock);
}

void RootViewModel::waitingViewShown() { app_->startup().open(); }

void RootViewModel::mainInterfaceShown() { app_->startMainWindow(); }

void RootViewModel::unlockKeyring() {
  if (app_->requestKeyringUnlock) app_->requestKeyringUnlock();
}

}  // namespace ruvo
